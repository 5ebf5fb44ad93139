/*
 * Reads the app's command records from either of two inputs: an nlohmann::json value that is
 * already parsed (read_argument) or a stored JSON column text that is parsed as it is walked
 * (read_column). Both inputs sit behind one Source interface, so they share the same record
 * definitions. Each record type has a Shape that lists its members, says whether each may be
 * missing, and gives its reader; Walk uses the Shape to take members by key from an object or by
 * position from an array. Failures are thrown as Refusal, whose text names the kind found and the
 * kind expected; TextSource appends a line and column, and both entry points rethrow as ReadError.
 * TextSource also limits nesting depth and refuses anything after the top value.
 */
#include "model/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_write.hpp"
#include "model/text.hpp"

namespace model {
namespace {

// ---------------------------------------------------------------------------
// Refusal texts

// A refusal on its way out of a reader; `positioned` once a column reader has
// added where it happened.
struct Refusal {
  // The message so far; a position suffix is appended at most once, by whichever TextSource helper
  // sees it first.
  std::string text;
  bool positioned = false;
};

// Throws without a position; a TextSource wrapper (positioned or closing) adds one on the way out,
// while ValueSource refusals keep none.
[[noreturn]] void refuse(std::string text) { throw Refusal{std::move(text)}; }

// invalid_type("null", "a string") gives "invalid type: null, expected a string"; invalid_value
// has the same form for a value of the right kind but out of range.
std::string invalid_type(const std::string& found, std::string_view expected) {
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::string invalid_value(const std::string& found, std::string_view expected) {
  return "invalid value: " + found + ", expected " + std::string(expected);
}

// A string as it is quoted in a refusal: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string describe_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (char c : valid_utf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10) out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// A floating-point number as a refusal shows it: the shortest significant
// digits that read back as the same value, written out without exponent and
// always with a fraction ("993.0", "0.5", 1e3 as "1000.0", 2^64 as
// "18446744073709552000.0").
std::string describe_float(double value) {
  if (std::isnan(value)) return "floating point `NaN`";
  if (std::isinf(value)) return value > 0 ? "floating point `inf`" : "floating point `-inf`";
  char buffer[64];
  // to_chars with a format but no precision yields the shortest digits that read back to the same
  // double, such as 993.0 as "9.93e+02".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e + 1);
  // from_chars does not accept a leading '+', so it is stepped over; a '-' stays and makes the
  // exponent negative.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  std::string out;
  if (mantissa.front() == '-') {
    out = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  const int count = static_cast<int>(digits.size());
  // The point falls after the digits: 993.0 has digits "993" and exponent 2, so no zeros are added
  // and it shows as "993.0"; 1e3 has digits "1" and exponent 3, giving "1000.0".
  if (exponent >= count - 1) {
    out += digits + std::string(static_cast<std::size_t>(exponent - (count - 1)), '0') + ".0";
  } else if (exponent >= 0) {
    out += digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." + digits.substr(static_cast<std::size_t>(exponent + 1));
  } else {
    // Values below one: 0.05 is "5e-02", exponent -2, so one zero follows "0.", giving "0.05".
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return "floating point `" + out + "`";
}

// A JSON number as read: a non-negative integer, a negative integer, or a
// number with a fraction or exponent (or too large for 64 bits).
struct Number {
  // Only the field that matches kind holds the value; both sources report a non-negative integer
  // (zero and "-0" included) as unsigned_integer.
  enum class Kind { unsigned_integer, signed_integer, floating } kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::signed_integer: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::floating: return describe_float(n.f);
  }
  return {};
}

// A float is a type mismatch and an integer out of range is a value mismatch: 2^63 is refused as
// "invalid value: integer `9223372036854775808`, expected i64".
std::int64_t to_i64(const Number& n) {
  constexpr std::string_view expected = "i64";
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        refuse(invalid_value(describe(n), expected));
      return static_cast<std::int64_t>(n.u);
    case Number::Kind::signed_integer: return n.i;
    case Number::Kind::floating: break;
  }
  refuse(invalid_type(describe(n), expected));
}

// Every negative integer is an invalid value for u64, not an invalid type.
std::uint64_t to_u64(const Number& n) {
  constexpr std::string_view expected = "u64";
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return n.u;
    case Number::Kind::signed_integer: refuse(invalid_value(describe(n), expected));
    case Number::Kind::floating: break;
  }
  refuse(invalid_type(describe(n), expected));
}

// 70000 is refused as an invalid value and 1.0 as an invalid type: a float is never accepted as an
// integer, even with no fraction.
std::uint16_t to_u16(const Number& n) {
  constexpr std::string_view expected = "u16";
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      if (n.u > std::numeric_limits<std::uint16_t>::max()) refuse(invalid_value(describe(n), expected));
      return static_cast<std::uint16_t>(n.u);
    case Number::Kind::signed_integer: refuse(invalid_value(describe(n), expected));
    case Number::Kind::floating: break;
  }
  refuse(invalid_type(describe(n), expected));
}

constexpr std::string_view kSecurityVariants = "expected one of `tls`, `starttls`, `none`";

// Names are matched exactly, case included; any other name is refused together with the list of
// accepted ones.
Security security_named(std::string_view name) {
  if (name == "tls") return Security::tls;
  if (name == "starttls") return Security::starttls;
  if (name == "none") return Security::none;
  refuse("unknown variant `" + valid_utf8(name) + "`, " + std::string(kSecurityVariants));
}

// ---------------------------------------------------------------------------
// Sources: one JSON value to be read as a given type

class Source;

// What a record reader needs from a source while it walks an object or array.
class RecordVisitor {
 public:
  // The member's index in the record, or -1 for a member the record does not
  // list; refuses a member seen before.
  virtual int field(std::string_view key) = 0;
  // Reads the member at an index that field returned; it is called only for non-negative indexes,
  // right after the key has been accepted.
  virtual void read(int index, Source& value) = 0;
  // After the last member of an object.
  virtual void finish_members() = 0;
  // Positional form: `next` gives the source of the next element, or null
  // after the last one.
  virtual void elements(const std::function<Source*()>& next) = 0;

 protected:
  // Protected and non-virtual, so deleting a visitor through this type does not compile.
  ~RecordVisitor() = default;
};

// One JSON value to be read, with one method per expected kind; each returns the value or throws a
// Refusal. A TextSource moves its cursor past what it read, so its calls must follow the order of
// the text.
class Source {
 public:
  virtual std::string text() = 0;
  virtual bool boolean() = 0;
  virtual Number number(std::string_view expected) = 0;
  // The integer readers go through number and a range check; TextSource overrides them only so
  // that range refusals get a position.
  virtual std::int64_t i64() { return to_i64(number("i64")); }
  virtual std::uint64_t u64() { return to_u64(number("u64")); }
  virtual std::uint16_t u16() { return to_u16(number("u16")); }
  // True (and the null consumed) when the value is null.
  virtual bool take_null() = 0;
  // Calls element once per array item, in order; the Source handed to it is valid only during that
  // call.
  virtual void list(const std::function<void(Source&)>& element) = 0;
  virtual void record(std::string_view name, RecordVisitor& visitor) = 0;
  virtual Security security() = 0;

 protected:
  ~Source() = default;
};

// ---------------------------------------------------------------------------
// A parsed command argument

std::string describe(const nlohmann::json& v) {
  // Names a value's kind for refusals: strings are quoted in full, while arrays and objects are
  // named only by kind.
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return describe_float(v.get<double>());
    case nlohmann::json::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  return "unit value";
}

// Reads from a parsed nlohmann::json value that it refers to; that value must outlive the source.
// Its refusals carry no position.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const nlohmann::json& value) : v_(value) {}

  std::string text() override {
    if (!v_.is_string()) refuse(invalid_type(describe(v_), "a string"));
    return valid_utf8(v_.get_ref<const std::string&>());
  }

  bool boolean() override {
    if (!v_.is_boolean()) refuse(invalid_type(describe(v_), "a boolean"));
    return v_.get<bool>();
  }

  Number number(std::string_view expected) override {
    Number n;
    if (v_.is_number_unsigned()) {
      n.u = v_.get<std::uint64_t>();
    } else if (v_.is_number_integer()) {
      n.kind = Number::Kind::signed_integer;
      n.i = v_.get<std::int64_t>();
      if (n.i >= 0) {  // a non-negative integer built by hand, not by the parser
        n.kind = Number::Kind::unsigned_integer;
        n.u = static_cast<std::uint64_t>(n.i);
      }
    } else if (v_.is_number_float()) {
      n.kind = Number::Kind::floating;
      n.f = v_.get<double>();
    } else {
      refuse(invalid_type(describe(v_), expected));
    }
    return n;
  }

  // A tree has nothing to consume, so this only tests for null; unlike TextSource it never
  // advances.
  bool take_null() override { return v_.is_null(); }

  void list(const std::function<void(Source&)>& element) override {
    if (!v_.is_array()) refuse(invalid_type(describe(v_), "a sequence"));
    for (const nlohmann::json& item : v_) {
      ValueSource source(item);
      element(source);
    }
  }

  // Objects are read by key in the json's own iteration order; keys the record does not list are
  // skipped, and finish_members then checks the required ones.
  void record(std::string_view name, RecordVisitor& visitor) override {
    if (v_.is_object()) {
      for (const auto& [key, value] : v_.items()) {
        const int index = visitor.field(key);
        if (index < 0) continue;
        ValueSource source(value);
        visitor.read(index, source);
      }
      visitor.finish_members();
    } else if (v_.is_array()) {
      // element is rebuilt in place for each call of next, so the pointer handed out is valid only
      // until the following call.
      std::size_t position = 0;
      std::optional<ValueSource> element;
      visitor.elements([&]() -> Source* {
        if (position >= v_.size()) return nullptr;
        return &element.emplace(v_[position++]);
      });
      // The visitor stops asking once every member is read, so leftover elements mean the array is
      // too long: four elements for a three-member record give "invalid length 4, expected fewer
      // elements in array".
      if (position < v_.size())
        refuse("invalid length " + std::to_string(v_.size()) + ", expected fewer elements in array");
    } else {
      refuse(invalid_type(describe(v_), "struct " + std::string(name)));
    }
  }

  // The variant is accepted as a bare name ("tls") or as an object with exactly one member whose
  // value is null ({"tls": null}).
  Security security() override {
    if (v_.is_string()) return security_named(v_.get_ref<const std::string&>());
    if (v_.is_object()) {
      if (v_.size() != 1) refuse(invalid_value("map", "map with a single key"));
      const auto member = v_.items().begin();
      const Security security = security_named(member.key());
      if (!member.value().is_null()) refuse(invalid_type(describe(member.value()), "unit"));
      return security;
    }
    refuse(invalid_type(describe(v_), "string or map"));
  }

 private:
  // A reference, not a copy: the json given to the constructor must outlive this source.
  const nlohmann::json& v_;
};

// ---------------------------------------------------------------------------
// The JSON text of a column, read as it is walked

class TextSource final : public Source {
 public:
  // Holds a view of the text and a byte cursor i_; each reader starts at i_ and leaves it just
  // past what it read.
  explicit TextSource(std::string_view text) : s_(text) {}

  // Refuses anything but white space after the value.
  void end() {
    // Only white space may follow the top value; "{} x" is refused as trailing characters.
    if (skip_space()) peek_error("trailing characters");
  }

  std::string text() override {
    // refuse(peek_invalid_type(...)) throws without a position; positioned adds the place the
    // cursor reached after reading past the wrong value.
    return positioned([&] {
      const auto c = skip_space();
      if (!c) peek_error("EOF while parsing a value");
      if (*c != '"') refuse(peek_invalid_type("a string"));
      ++i_;
      return parse_string();
    });
  }

  bool boolean() override {
    return positioned([&] {
      const auto c = skip_space();
      if (!c) peek_error("EOF while parsing a value");
      if (*c == 't') {
        ++i_;
        // Only the first letter has been checked; parse_ident requires the rest, so "tru" or
        // "trux" is refused.
        parse_ident("rue");
        return true;
      }
      if (*c == 'f') {
        ++i_;
        parse_ident("alse");
        return false;
      }
      refuse(peek_invalid_type("a boolean"));
    });
  }

  Number number(std::string_view expected) override {
    return positioned([&] {
      const auto c = skip_space();
      if (!c) peek_error("EOF while parsing a value");
      if (*c == '-' || (*c >= '0' && *c <= '9')) return parse_number();
      refuse(peek_invalid_type(expected));
    });
  }

  std::int64_t i64() override {
    // Wrapped so that a range refusal from to_i64, which has no position, is placed at the cursor
    // just after the number.
    return positioned([&] { return Source::i64(); });
  }
  std::uint64_t u64() override {
    return positioned([&] { return Source::u64(); });
  }
  std::uint16_t u16() override {
    return positioned([&] { return Source::u16(); });
  }

  bool take_null() override {
    const auto c = skip_space();
    // Any byte other than 'n', or end of input, leaves the value unread for the reader that comes
    // next.
    if (c != 'n') return false;
    ++i_;
    parse_ident("ull");
    return true;
  }

  void list(const std::function<void(Source&)>& element) override {
    const auto c = skip_space();
    if (!c) peek_error("EOF while parsing a value");
    // list itself is not wrapped in positioned, so the wrong value's refusal is positioned here,
    // after it has been read past.
    if (*c != '[') positioned([&] { refuse(peek_invalid_type("a sequence")); });
    ++i_;
    // nest counts depth, so that deeply nested input is refused instead of recursing without
    // bound.
    nest([&] {
      bool first = true;
      while (next_element(first)) element(*this);
    });
    // The loop stops in front of the ']' without taking it; end_list consumes it.
    end_list();
  }

  void record(std::string_view name, RecordVisitor& visitor) override {
    const auto c = skip_space();
    if (!c) peek_error("EOF while parsing a value");
    if (*c == '{') {
      ++i_;
      // closing places refusals raised by the visitor itself, such as a missing field, after the
      // '}' when that is the next byte, so they point at the end of the object.
      closing([&] { nest([&] { walk_object(visitor); }); }, '}');
      ++i_;  // the '}' that ended the walk
    } else if (*c == '[') {
      ++i_;
      closing(
          [&] {
            nest([&] {
              bool first = true;
              // The same TextSource is handed out for each element, so the visitor must read one
              // element completely before it asks for the next.
              visitor.elements([&]() -> Source* { return next_element(first) ? this : nullptr; });
            });
          },
          ']');
      // If the record took fewer elements than the array holds, end_list refuses the rest as
      // trailing characters.
      end_list();
    } else {
      positioned([&] { refuse(peek_invalid_type("struct " + std::string(name))); });
    }
  }

  // Same two forms as ValueSource::security, but the object is read byte by byte: after the null
  // only '}' is accepted, so a second member is refused.
  Security security() override {
    return positioned([&]() -> Security {
      const auto c = skip_space();
      if (!c) peek_error("EOF while parsing a value");
      if (*c == '"') {
        ++i_;
        return security_named(parse_string());
      }
      if (*c != '{') peek_error("expected value");
      ++i_;
      Security security = Security::tls;
      nest([&] {
        const auto k = skip_space();
        if (!k) peek_error("EOF while parsing a value");
        if (*k != '"') refuse(peek_invalid_type("variant identifier"));
        ++i_;
        security = security_named(parse_string());
        colon();
        const auto v = skip_space();
        if (!v) peek_error("EOF while parsing a value");
        if (*v != 'n') refuse(peek_invalid_type("unit"));
        ++i_;
        parse_ident("ull");
        const auto close = skip_space();
        if (!close) error("EOF while parsing an object");
        if (*close != '}') error("expected value");
        ++i_;
      });
      return security;
    });
  }

 private:
  // Nesting deeper than 128 arrays or objects is refused with "recursion limit exceeded".
  static constexpr int kMaxDepth = 128;

  // Position of the byte before `index` as " at line L column C" (column 0:
  // nothing of that line read yet).
  std::string where(std::size_t index) const {
    const std::string_view before = s_.substr(0, index);
    const std::size_t newline = before.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    const auto lines = std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
    return " at line " + std::to_string(lines + 1) + " column " + std::to_string(index - line_start);
  }

  // Every positioned refusal ends here. The column is that of the byte before the index, counted
  // from 1, so error reports the byte just read and peek_error (index i_+1, clamped at the end)
  // reports the byte at the cursor.
  [[noreturn]] void fail(std::string text, std::size_t index) const {
    throw Refusal{std::move(text) + where(index), true};
  }
  // A problem with what has been read so far.
  [[noreturn]] void error(std::string text) const { fail(std::move(text), i_); }
  // A problem with the byte about to be read.
  [[noreturn]] void peek_error(std::string text) const { fail(std::move(text), std::min(i_ + 1, s_.size())); }

  // Runs `step`; a refusal without a position gets the current one.
  template <class Step>
  auto positioned(Step step) -> decltype(step()) {
    try {
      return step();
    } catch (Refusal& refusal) {
      // A refusal that already has a position keeps it, so the innermost place wins.
      if (!refusal.positioned) {
        refusal.text += where(i_);
        refusal.positioned = true;
      }
      throw;
    }
  }

  // Runs the walk of an object or array; a refusal of the record itself
  // (missing or repeated member, too few elements) is placed after the
  // closing bracket when that follows.
  template <class Walk>
  void closing(Walk walk, char bracket) {
    try {
      walk();
    } catch (Refusal& refusal) {
      if (!refusal.positioned) {
        if (skip_space() == bracket) ++i_;
        refusal.text += where(i_);
        refusal.positioned = true;
      }
      throw;
    }
  }

  template <class Walk>
  void nest(Walk walk) {
    // depth_ is not lowered when walk throws; a refusal ends the whole read and the source is
    // dropped with it.
    if (++depth_ > kMaxDepth) error("recursion limit exceeded");
    walk();
    --depth_;
  }

  // Returns the next byte that is not white space, without consuming it, or nullopt at end of
  // input; only the four JSON white-space bytes are skipped.
  std::optional<char> skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    if (i_ >= s_.size()) return std::nullopt;
    return s_[i_];
  }

  // The cursor moves past each byte before comparing, so a mismatch is reported at the byte that
  // differed.
  void parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= s_.size()) error("EOF while parsing a value");
      if (s_[i_++] != expected) error("expected ident");
    }
  }

  void colon() {
    const auto c = skip_space();
    if (!c) peek_error("EOF while parsing an object");
    if (*c != ':') peek_error("expected `:`");
    ++i_;
  }

  // The refusal of a value of the wrong kind; the value is read first so
  // that it can be named.
  std::string peek_invalid_type(std::string_view expected) {
    // Callers have checked that a byte is left. The first byte decides: a scalar is parsed in full
    // so it can be named, while an array or object is named by its kind and left unread.
    const char c = s_[i_];
    std::string found;
    if (c == 'n') {
      ++i_;
      parse_ident("ull");
      found = "null";
    } else if (c == 't') {
      ++i_;
      parse_ident("rue");
      found = "boolean `true`";
    } else if (c == 'f') {
      ++i_;
      parse_ident("alse");
      found = "boolean `false`";
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      found = describe(parse_number());
    } else if (c == '"') {
      ++i_;
      found = describe_string(parse_string());
    } else if (c == '[') {
      found = "sequence";
    } else if (c == '{') {
      found = "map";
    } else {
      // A byte that starts no JSON value is refused here as "expected value".
      peek_error("expected value");
    }
    return invalid_type(found, expected);
  }

  // After the opening quote.
  std::string parse_string() {
    std::string out;
    while (true) {
      if (i_ >= s_.size()) error("EOF while parsing a string");
      const auto byte = static_cast<unsigned char>(s_[i_]);
      if (byte == '"') {
        ++i_;
        return out;
      }
      if (byte == '\\') {
        ++i_;
        parse_escape(out);
      } else if (byte < 0x20) {
        ++i_;
        error("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (byte >= 0x80) {
        // Well-formed multi-byte UTF-8 is copied as it is; an ill-formed sequence becomes a single
        // U+FFFD covering the bytes that utf8_step counted.
        const Utf8Step step = utf8_step(s_.substr(i_));
        if (step.valid)
          out.append(s_.substr(i_, step.length));
        else
          out.append("\xEF\xBF\xBD");
        i_ += step.length;
      } else {
        out.push_back(static_cast<char>(byte));
        ++i_;
      }
    }
  }

  void parse_escape(std::string& out) {
    if (i_ >= s_.size()) error("EOF while parsing a string");
    const char c = s_[i_++];
    switch (c) {
      case '"': out.push_back('"'); return;
      case '\\': out.push_back('\\'); return;
      case '/': out.push_back('/'); return;
      case 'b': out.push_back('\b'); return;
      case 'f': out.push_back('\f'); return;
      case 'n': out.push_back('\n'); return;
      case 'r': out.push_back('\r'); return;
      case 't': out.push_back('\t'); return;
      case 'u': break;
      default: error("invalid escape");
    }
    char32_t code = hex_escape();
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate pairs with an immediately following low one.
      if (s_.substr(i_, 2) == "\\u") {
        const std::size_t mark = i_;
        i_ += 2;
        const char32_t low = hex_escape();
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else {
          i_ = mark;  // read the second escape on its own
          code = 0xFFFD;
        }
      } else {
        code = 0xFFFD;
      }
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      code = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    append_utf8(out, code);
  }

  char32_t hex_escape() {
    char32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) error("EOF while parsing a string");
      const char c = s_[i_++];
      int digit = 0;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        error("invalid escape");
      code = code * 16 + static_cast<char32_t>(digit);
    }
    return code;
  }

  // Encodes a code point up to U+10FFFF in one to four bytes; surrogates never reach it because
  // parse_escape replaces them with U+FFFD.
  static void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool digit_at(std::size_t index) const { return index < s_.size() && s_[index] >= '0' && s_[index] <= '9'; }

  // RFC 8259 section 6: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  Number parse_number() {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size()) error("EOF while parsing a value");
    if (s_[i_] == '0') {
      ++i_;
      // A leading zero may not be followed by another digit, so "01" is refused at the second
      // digit.
      if (digit_at(i_)) peek_error("invalid number");
    } else if (digit_at(i_)) {
      while (digit_at(i_)) ++i_;
    } else {
      // A '-' with no digit after it, as in "-x", is refused at that byte.
      ++i_;
      error("invalid number");
    }
    bool integer = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      integer = false;
      ++i_;
      // A '.' needs at least one digit after it: "1." is refused, at end of input or as an invalid
      // number.
      if (!digit_at(i_)) {
        if (i_ >= s_.size()) peek_error("EOF while parsing a value");
        peek_error("invalid number");
      }
      while (digit_at(i_)) ++i_;
    }
    bool negative_exponent = false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integer = false;
      ++i_;
      // The exponent's sign is kept only to tell an underflow from an overflow further down.
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) negative_exponent = s_[i_++] == '-';
      if (i_ >= s_.size()) error("EOF while parsing a value");
      if (!digit_at(i_)) {
        ++i_;
        error("invalid number");
      }
      while (digit_at(i_)) ++i_;
    }
    const std::string_view literal = s_.substr(start, i_ - start);
    Number n;
    if (integer) {
      const std::string_view digits = literal.substr(negative ? 1 : 0);
      std::uint64_t magnitude = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      // from_chars reports out of range above 2^64-1, and such an integer then takes the floating
      // path below.
      if (ec == std::errc() && end == digits.data() + digits.size()) {
        if (!negative) {
          n.u = magnitude;
          return n;
        }
        // The magnitude of INT64_MIN is one more than INT64_MAX; 0 - magnitude wraps in unsigned
        // arithmetic, and converting it gives the negative value, so -9223372036854775808 becomes
        // INT64_MIN.
        if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          n.kind = magnitude == 0 ? Number::Kind::unsigned_integer : Number::Kind::signed_integer;
          n.i = magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude);
          return n;
        }
      }
      // Beyond 64 bits: read as a floating-point number, as JSON readers do.
    }
    n.kind = Number::Kind::floating;
    // 18446744073709551616 (2^64) is read here as the double 2^64, which refusals show as
    // "18446744073709552000.0".
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n.f);
    if (ec == std::errc::result_out_of_range) {
      // A large exponent such as 1e400 is refused; a tiny value such as 1e-400 becomes zero with
      // the literal's sign.
      if (!negative_exponent) error("number out of range");
      n.f = negative ? -0.0 : 0.0;  // too small: rounds to zero
    }
    return n;
  }

  // Walks the members of an object, after its '{'; stops at the
  // closing '}' without consuming it.
  void walk_object(RecordVisitor& visitor) {
    bool first = true;
    while (true) {
      auto c = skip_space();
      if (!c) peek_error("EOF while parsing an object");
      if (*c == '}') break;
      if (!first) {
        if (*c != ',') peek_error("expected `,` or `}`");
        ++i_;
        c = skip_space();
        if (!c) peek_error("EOF while parsing a value");
        // A comma directly before '}' is refused as a trailing comma, as in {"a":1,}.
        if (*c == '}') peek_error("trailing comma");
      }
      first = false;
      if (*c != '"') peek_error("key must be a string");
      ++i_;
      const std::string key = parse_string();
      // The key is matched against the record, and a repeat refused, before its value is read; the
      // values of unknown keys are still parsed, so malformed JSON is refused wherever it is.
      const int index = visitor.field(key);
      colon();
      if (index < 0)
        skip_value();
      else
        visitor.read(index, *this);
    }
    // Reached only at the '}' after the last member; required members are checked here.
    visitor.finish_members();
  }

  // Whether another element of an array follows, after its '[' or the
  // previous element; stops at the closing ']' without consuming it.
  bool next_element(bool& first) {
    auto c = skip_space();
    if (!c) peek_error("EOF while parsing a list");
    if (*c == ']') return false;
    if (!first) {
      if (*c != ',') peek_error("expected `,` or `]`");
      ++i_;
      c = skip_space();
      if (!c) peek_error("EOF while parsing a value");
      if (*c == ']') peek_error("trailing comma");
    }
    first = false;
    return true;
  }

  // The end of an array: its ']', after every element the reader wanted.
  void end_list() {
    // Reading "[1,2]" as a one-member record leaves the cursor at ','; the next byte is '2', so
    // the refusal is trailing characters, while "[1,]" gives trailing comma instead.
    const auto c = skip_space();
    if (!c) peek_error("EOF while parsing a list");
    if (*c == ']') {
      ++i_;
      return;
    }
    if (*c == ',') {
      ++i_;
      if (skip_space() == ']') peek_error("trailing comma");
    }
    peek_error("trailing characters");
  }

  // Checks and passes over a value the record does not read.
  void skip_value() {
    // Parses a value in full without keeping it, so an unknown member must still be well-formed
    // JSON.
    const auto c = skip_space();
    if (!c) peek_error("EOF while parsing a value");
    switch (*c) {
      case 'n': ++i_; parse_ident("ull"); return;
      case 't': ++i_; parse_ident("rue"); return;
      case 'f': ++i_; parse_ident("alse"); return;
      case '"': ++i_; parse_string(); return;
      case '[':
        ++i_;
        nest([&] {
          bool first = true;
          while (next_element(first)) skip_value();
        });
        // next_element stopped in front of ']', which is consumed here; the '}' below works the
        // same way after skip_object.
        ++i_;
        return;
      case '{':
        ++i_;
        nest([&] { skip_object(); });
        ++i_;
        return;
      default:
        if (*c == '-' || (*c >= '0' && *c <= '9')) {
          parse_number();
          return;
        }
        peek_error("expected value");
    }
  }

  // Like walk_object without a visitor: keys are parsed and thrown away, so repeated keys are not
  // refused here.
  void skip_object() {
    bool first = true;
    while (true) {
      auto c = skip_space();
      if (!c) peek_error("EOF while parsing an object");
      if (*c == '}') return;
      if (!first) {
        if (*c != ',') peek_error("expected `,` or `}`");
        ++i_;
        c = skip_space();
        if (!c) peek_error("EOF while parsing a value");
        if (*c == '}') peek_error("trailing comma");
      }
      first = false;
      if (*c != '"') peek_error("key must be a string");
      ++i_;
      parse_string();
      colon();
      skip_value();
    }
  }

  // s_ is a view, so the column text must outlive the source; depth_ counts the arrays and objects
  // open at the cursor.
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------
// Records

enum class Kind { required, optional, defaulted };

// One member of a record: its JSON key, whether it may be absent from an object, whether a shorter
// array may leave it off, and its reader.
template <class Record>
struct Member {
  std::string_view name;
  // Only required affects reading: a member left out of an object keeps the value Record{} gave
  // it, whether it is optional or defaulted.
  Kind kind;
  bool may_end_array;  // positional form: may be left off at the end
  void (*read)(Source&, Record&);
};

template <class Record>
struct Shape;

template <class Record>
concept ShapedRecord = requires { Shape<Record>::name; };

void read_value(Source& source, std::string& out) { out = source.text(); }
void read_value(Source& source, bool& out) { out = source.boolean(); }
void read_value(Source& source, std::int64_t& out) { out = source.i64(); }
void read_value(Source& source, std::uint64_t& out) { out = source.u64(); }
void read_value(Source& source, std::uint16_t& out) { out = source.u16(); }
void read_value(Source& source, Security& out) { out = source.security(); }
template <ShapedRecord Record>
void read_value(Source& source, Record& out);

// A null empties the optional; with TextSource, take_null consumes the null, so the cursor moves
// on to what follows.
template <class T>
void read_value(Source& source, std::optional<T>& out) {
  if (source.take_null()) {
    out.reset();
    return;
  }
  read_value(source, out.emplace());
}

template <class T>
void read_value(Source& source, std::vector<T>& out) {
  // The vector is emptied first, so elements are never appended to earlier contents.
  out.clear();
  source.list([&](Source& element) { read_value(element, out.emplace_back()); });
}

// Walks one record's members, by name or by position.
template <class Record>
class Walk final : public RecordVisitor {
 public:
  explicit Walk(Record& out) : out_(out) {}

  // Linear search over the Shape's members; seen_ makes a repeated key a refusal, so
  // {"host":"a","host":"b"} gives duplicate field `host`.
  int field(std::string_view key) override {
    const auto& members = Shape<Record>::members;
    for (std::size_t k = 0; k < std::size(members); ++k) {
      if (members[k].name != key) continue;
      if (seen_[k]) refuse("duplicate field `" + std::string(key) + "`");
      seen_[k] = true;
      return static_cast<int>(k);
    }
    return -1;
  }

  void read(int index, Source& value) override { Shape<Record>::members[index].read(value, out_); }

  void finish_members() override {
    const auto& members = Shape<Record>::members;
    for (std::size_t k = 0; k < std::size(members); ++k)
      if (!seen_[k] && members[k].kind == Kind::required) refuse("missing field `" + std::string(members[k].name) + "`");
  }

  // Members are taken in Shape order. After next returns null, each remaining member must be
  // allowed to end the array, and the count in the refusal is the index of the first that is not.
  // A two-element OutgoingDraft passes cc and bcc but stops at subject, so it is refused as
  // "invalid length 4, expected struct OutgoingDraft with 14 elements".
  void elements(const std::function<Source*()>& next) override {
    const auto& members = Shape<Record>::members;
    for (std::size_t k = 0; k < std::size(members); ++k) {
      if (Source* value = next()) {
        members[k].read(*value, out_);
      } else if (!members[k].may_end_array) {
        refuse("invalid length " + std::to_string(k) + ", expected struct " + std::string(Shape<Record>::name) +
               " with " + std::to_string(std::size(members)) + " elements");
      }
    }
  }

 private:
  Record& out_;
  // One flag per Shape member, zeroed for each Walk, so each object read gets its own duplicate
  // and missing checks.
  bool seen_[std::size(Shape<Record>::members)] = {};
};

template <ShapedRecord Record>
void read_value(Source& source, Record& out) {
  // Resetting first means a member absent from the input holds its default, not a value left in
  // out from before.
  out = Record{};
  Walk<Record> walk(out);
  source.record(Shape<Record>::name, walk);
}

// The reader of one member, from its pointer.
template <class>
struct MemberOf;
template <class Record, class T>
struct MemberOf<T Record::*> {
  using record = Record;
};

// field<&R::m> reads one member through the read_value overload for its type; MemberOf recovers R
// from the member pointer's type.
template <auto Field>
void field(Source& source, typename MemberOf<decltype(Field)>::record& out) {
  read_value(source, out.*Field);
}

constexpr Kind required = Kind::required;
constexpr Kind optional = Kind::optional;
constexpr Kind defaulted = Kind::defaulted;
// at_end and always are the two values of Member::may_end_array.
constexpr bool at_end = true;  // may be left off at the end of an array
constexpr bool always = false;

// All four members are required, so an array form needs exactly four elements.
template <>
struct Shape<ServerSettings> {
  static constexpr std::string_view name = "ServerSettings";
  static constexpr Member<ServerSettings> members[] = {
      {"host", required, always, field<&ServerSettings::host>},
      {"port", required, always, field<&ServerSettings::port>},
      {"security", required, always, field<&ServerSettings::security>},
      {"username", required, always, field<&ServerSettings::username>},
  };
};

// imap and smtp may be null or absent, and an array may stop after password.
template <>
struct Shape<NewAccount> {
  static constexpr std::string_view name = "NewAccount";
  static constexpr Member<NewAccount> members[] = {
      {"address", required, always, field<&NewAccount::address>},
      {"displayName", required, always, field<&NewAccount::display_name>},
      {"password", required, always, field<&NewAccount::password>},
      {"imap", optional, at_end, field<&NewAccount::imap>},
      {"smtp", optional, at_end, field<&NewAccount::smtp>},
  };
};

template <>
struct Shape<ForwardedFiles> {
  static constexpr std::string_view name = "ForwardedFiles";
  static constexpr Member<ForwardedFiles> members[] = {
      {"messageId", required, always, field<&ForwardedFiles::message_id>},
      {"indexes", required, always, field<&ForwardedFiles::indexes>},
  };
};

template <>
struct Shape<InlineImage> {
  static constexpr std::string_view name = "InlineImage";
  static constexpr Member<InlineImage> members[] = {
      {"cid", required, always, field<&InlineImage::cid>},
      {"dataUrl", required, always, field<&InlineImage::data_url>},
      {"name", optional, at_end, field<&InlineImage::name>},
  };
};

template <>
struct Shape<AttachmentName> {
  static constexpr std::string_view name = "AttachmentName";
  static constexpr Member<AttachmentName> members[] = {
      {"path", required, always, field<&AttachmentName::path>},
      {"name", required, always, field<&AttachmentName::name>},
  };
};

// inReplyTo, references and forwarded may be absent from an object but not left off an array, so
// an array that stops before sendAt is refused although those three are optional.
template <>
struct Shape<OutgoingDraft> {
  static constexpr std::string_view name = "OutgoingDraft";
  static constexpr Member<OutgoingDraft> members[] = {
      {"accountId", required, always, field<&OutgoingDraft::account_id>},
      {"to", required, always, field<&OutgoingDraft::to>},
      {"cc", defaulted, at_end, field<&OutgoingDraft::cc>},
      {"bcc", defaulted, at_end, field<&OutgoingDraft::bcc>},
      {"subject", required, always, field<&OutgoingDraft::subject>},
      {"html", required, always, field<&OutgoingDraft::html>},
      {"inReplyTo", optional, always, field<&OutgoingDraft::in_reply_to>},
      {"references", optional, always, field<&OutgoingDraft::references>},
      {"attachments", defaulted, at_end, field<&OutgoingDraft::attachments>},
      {"forwarded", optional, always, field<&OutgoingDraft::forwarded>},
      {"inlineImages", defaulted, at_end, field<&OutgoingDraft::inline_images>},
      {"sendAt", required, always, field<&OutgoingDraft::send_at>},
      {"draftId", optional, at_end, field<&OutgoingDraft::draft_id>},
      {"attachmentNames", defaulted, at_end, field<&OutgoingDraft::attachment_names>},
  };
};

// id may be absent from an object, but in the array form it comes first, so an array must hold at
// least id, name and html.
template <>
struct Shape<Signature> {
  static constexpr std::string_view name = "Signature";
  static constexpr Member<Signature> members[] = {
      {"id", defaulted, at_end, field<&Signature::id>},
      {"name", required, always, field<&Signature::name>},
      {"html", required, always, field<&Signature::html>},
      {"layout", defaulted, at_end, field<&Signature::layout>},
      {"image", defaulted, at_end, field<&Signature::image>},
  };
};

template <>
struct Shape<SignatureDefaults> {
  static constexpr std::string_view name = "SignatureDefaults";
  static constexpr Member<SignatureDefaults> members[] = {
      {"accountId", required, always, field<&SignatureDefaults::account_id>},
      {"newId", optional, always, field<&SignatureDefaults::new_id>},
      {"replyId", optional, always, field<&SignatureDefaults::reply_id>},
  };
};

// An object may be empty, but an array must hold at least accountId, whose value may be null.
template <>
struct Shape<SearchFilters> {
  static constexpr std::string_view name = "SearchFilters";
  static constexpr Member<SearchFilters> members[] = {
      {"accountId", optional, always, field<&SearchFilters::account_id>},
      {"hasAttachment", defaulted, at_end, field<&SearchFilters::has_attachment>},
      {"date", defaulted, at_end, field<&SearchFilters::date>},
      {"after", optional, at_end, field<&SearchFilters::after>},
      {"before", optional, at_end, field<&SearchFilters::before>},
  };
};

template <>
struct Shape<AccountSettings> {
  static constexpr std::string_view name = "AccountSettings";
  static constexpr Member<AccountSettings> members[] = {
      {"imap", optional, at_end, field<&AccountSettings::imap>},
      {"smtp", optional, at_end, field<&AccountSettings::smtp>},
      {"oauth", defaulted, at_end, field<&AccountSettings::oauth>},
  };
};

// Every member may be left off, so both {} and [] read as an empty draft.
template <>
struct Shape<DraftContent> {
  static constexpr std::string_view name = "DraftContent";
  static constexpr Member<DraftContent> members[] = {
      {"to", defaulted, at_end, field<&DraftContent::to>},
      {"cc", defaulted, at_end, field<&DraftContent::cc>},
      {"bcc", defaulted, at_end, field<&DraftContent::bcc>},
      {"subject", defaulted, at_end, field<&DraftContent::subject>},
      {"html", defaulted, at_end, field<&DraftContent::html>},
      {"quote", defaulted, at_end, field<&DraftContent::quote>},
      {"inReplyTo", optional, at_end, field<&DraftContent::in_reply_to>},
      {"references", optional, at_end, field<&DraftContent::references>},
      {"attachments", defaulted, at_end, field<&DraftContent::attachments>},
      {"attachmentNames", defaulted, at_end, field<&DraftContent::attachment_names>},
      {"inlineImages", defaulted, at_end, field<&DraftContent::inline_images>},
  };
};

// Every member may be left off, so both {} and [] read with every member at its default.
template <>
struct Shape<Unsubscribe> {
  static constexpr std::string_view name = "Unsubscribe";
  static constexpr Member<Unsubscribe> members[] = {
      {"https", optional, at_end, field<&Unsubscribe::https>},
      {"mailto", optional, at_end, field<&Unsubscribe::mailto>},
      {"oneClick", defaulted, at_end, field<&Unsubscribe::one_click>},
  };
};

// In the array form, name and action cannot be left off, so an array must reach action, its sixth
// element.
template <>
struct Shape<Rule> {
  static constexpr std::string_view name = "Rule";
  static constexpr Member<Rule> members[] = {
      {"id", defaulted, at_end, field<&Rule::id>},
      {"name", required, always, field<&Rule::name>},
      {"enabled", defaulted, at_end, field<&Rule::enabled>},
      {"fromContains", defaulted, at_end, field<&Rule::from_contains>},
      {"subjectContains", defaulted, at_end, field<&Rule::subject_contains>},
      {"action", required, always, field<&Rule::action>},
      {"target", defaulted, at_end, field<&Rule::target>},
  };
};

}  // namespace

// Refusals from a ValueSource carry no position; only their message text goes into ReadError.
template <class Record>
Record read_argument(const nlohmann::json& value) {
  try {
    ValueSource source(value);
    Record out{};
    read_value(source, out);
    return out;
  } catch (Refusal& refusal) {
    throw ReadError(std::move(refusal.text));
  }
}

// end runs after the record, so trailing text is refused as well; the source only views text,
// which therefore must stay alive until the function returns.
template <class Record>
Record read_column(std::string_view text) {
  try {
    TextSource source(text);
    Record out{};
    read_value(source, out);
    source.end();
    return out;
  } catch (Refusal& refusal) {
    throw ReadError(std::move(refusal.text));
  }
}

// Both readers are defined in this file, so each type they are used with is instantiated
// explicitly below; Security is read through its own read_value overload rather than a Shape.
#define QM_READERS(Record)                                           \
  template Record read_argument<Record>(const nlohmann::json& value); \
  template Record read_column<Record>(std::string_view text);
QM_READERS(NewAccount)
QM_READERS(ServerSettings)
QM_READERS(Security)
QM_READERS(OutgoingDraft)
QM_READERS(ForwardedFiles)
QM_READERS(InlineImage)
QM_READERS(Signature)
QM_READERS(SignatureDefaults)
QM_READERS(SearchFilters)
QM_READERS(AccountSettings)
QM_READERS(DraftContent)
QM_READERS(Unsubscribe)
QM_READERS(Rule)
#undef QM_READERS

}  // namespace model
