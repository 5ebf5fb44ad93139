#pragma once

// Saving a signature from the signature editor.

#include <cstdint>

#include "db/lock.hpp"
#include "model/records.hpp"

namespace drafts {

// Most bytes of a signature picture's data URL.
inline constexpr std::size_t kSignaturePictureLimit = 400'000;

// Checks and stores the signature: a name that is not blank, a PNG, JPEG or
// GIF picture of at most 400,000 bytes of data URL, a layout that claims a
// picture only when there is one; the HTML cleaned and its plain form kept.
// Answers the id. Throws Error with "Give the signature a name.", "The
// picture must be a PNG, JPEG or GIF image.", "The picture is too large.
// Choose a smaller one." or the store's text.
std::int64_t save_signature(const db::Handle& db, const Signature& signature);

}  // namespace drafts
