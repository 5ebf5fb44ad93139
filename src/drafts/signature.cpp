/*
 * Checks a signature from the editor and stores it with cleaned HTML and a plain form made from
 * that cleaned HTML.
 */
#include "drafts/signature.hpp"

#include "db/rules_signatures.hpp"
#include "error/error.hpp"
#include "model/text.hpp"
#include "parse/sanitize.hpp"
#include "smtp/message.hpp"
#include "smtp/send.hpp"

namespace drafts {

std::int64_t save_signature(const db::Handle& db, const Signature& signature) {
  if (model::trim_unicode_space(signature.name).empty()) throw Error("Give the signature a name.");
  Signature stored = signature;
  const bool has_picture = !signature.image.empty();
  // A layout of "above" or "left" is kept only when a picture is present; any other layout, or
  // none with no picture, is stored as "text".
  stored.layout = has_picture && (signature.layout == "above" || signature.layout == "left") ? signature.layout : "text";
  if (has_picture) {
    smtp::decode_image(signature.image);
    // The limit applies to the data URL's length, not to the decoded picture's bytes.
    if (signature.image.size() > kSignaturePictureLimit)
      throw Error("The picture is too large. Choose a smaller one.");
  }
  stored.html = parse::sanitize_html(signature.html);
  auto guard = db::lock(*db);
  std::string plain = smtp::plain_from_html(stored.html);
  return db::save_signature(*guard, stored, plain);
}

}  // namespace drafts
