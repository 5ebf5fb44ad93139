#pragma once

// Everything the message parsers offer, for callers that want it all.
#include "parse/body.hpp"
#include "parse/header.hpp"
#include "parse/records.hpp"
#include "parse/sanitize.hpp"
#include "parse/sender_check.hpp"
