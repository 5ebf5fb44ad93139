// The test programs' precompiled headers: the core's, and GoogleTest.
#pragma once

#include "precompiled_core.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
