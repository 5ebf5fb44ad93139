#pragma once

#include <string>
#include <utility>

// The credential for one mail server: the password the user typed (LOGIN,
// PLAIN) or a Google access token (XOAUTH2). The user name is the server
// settings' `username`.
struct Secret {
  enum class Kind { password, access_token };
  Kind kind = Kind::password;
  std::string text;

  static Secret password(std::string text) { return {Kind::password, std::move(text)}; }
  static Secret access_token(std::string text) { return {Kind::access_token, std::move(text)}; }
  bool is_access_token() const { return kind == Kind::access_token; }
  bool operator==(const Secret&) const = default;
};
