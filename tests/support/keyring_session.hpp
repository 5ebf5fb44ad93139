#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testing_support {

// A private D-Bus session bus for this test process with gnome-keyring's
// Secret Service in it, unlocked without a prompt, all under a temporary
// HOME. The bus has its own configuration, so nothing from the system's
// service files can be activated on it. It is started on first use and
// lasts until the process ends; the process's session-bus address points at
// it from then on, so it must be the first thing to touch the session bus.
class KeyringSession {
 public:
  static KeyringSession& get();

  // Stops the keyring daemon: the store is then unavailable (the bus stays,
  // and nothing can be activated in the daemon's place).
  void stop_keyring();
  // Starts it again on the same keyring files; a no-op while it runs.
  void start_keyring();

  const std::string& bus_address() const { return address_; }
  const std::filesystem::path& home() const { return home_; }

  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

 private:
  KeyringSession();
  void wait_for_name(bool present);

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

// Stops the keyring for one scope and starts it again when the scope ends.
class KeyringOutage {
 public:
  KeyringOutage() { KeyringSession::get().stop_keyring(); }
  ~KeyringOutage() { KeyringSession::get().start_keyring(); }
};

}  // namespace testing_support
