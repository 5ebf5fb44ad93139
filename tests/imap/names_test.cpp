#include <gtest/gtest.h>

#include "imap/fetch.hpp"
#include "imap/names.hpp"

using namespace imap;

TEST(FolderNames, ModifiedUtf7AsServersSendIt) {
  struct Case {
    const char* server;
    const char* display;
  } cases[] = {
      {"Entw&APw-rfe", "Entwürfe"},
      {"&ZeVnLIqe-", "日本語"},
      {"Tom &- Jerry", "Tom & Jerry"},
      {"R&D", "R&D"},  // no "-" after the "&"
      {"A&B-C", "A&B-C"},  // not whole UTF-16 units
      {"&AGE-", "a"},  // encoded ASCII is accepted
      {"x&AGE=-y", "x&AGE=-y"},  // "=" inside the shift sequence
      {"&2D3eAA-", "\xF0\x9F\x98\x80"},  // surrogate pair
      {"&2D0-", "&2D0-"},  // unpaired surrogate
      {"&ZeVnLIqe/-", "&ZeVnLIqe/-"},  // trailing bits set
      {"INBOX", "INBOX"},
      {"", ""},
      // Raw 8-bit names some servers send: UTF-8 read as UTF-8.
      {"Entw\xC3\xBCrfe", "Entwürfe"},
      {"Caf\xE9", "Caf\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_folder_name(c.server), c.display) << c.server;
  // "/" inside the shift sequence is read as ",".
  EXPECT_EQ(decode_folder_name("&Jjo/-"), decode_folder_name("&Jjo,-"));
}

// The delimiter is found again from the path and the name the folder list
// gave it: the cut after which the rest decodes to the name.
TEST(FolderNames, HierarchyDelimiterFromPathAndName) {
  struct Case {
    const char* path;
    const char* name;
    std::optional<char> delimiter;
  } cases[] = {
      {"Travel/2025", "2025", '/'},
      {"INBOX.Travel.2025", "2025", '.'},
      {"Reisen/Entw&APw-rfe", "Entwürfe", '/'},
      {"Work/v1.2", "v1.2", '/'},   // a dot inside the name is no cut
      {"A.B", "A.B", std::nullopt},  // listed whole: another delimiter
      {"INBOX", "Inbox", std::nullopt},
      {"&ZeVnLIqe-", "日本語", std::nullopt},
      {"R&D/Q&-A", "Q&A", '/'},
  };
  for (const auto& c : cases) EXPECT_EQ(hierarchy_delimiter(c.path, c.name), c.delimiter) << c.path;
}

TEST(FolderNames, RolesFromNamesAndAttributes) {
  struct Case {
    const char* name;
    const char* role;
  } cases[] = {
      {"INBOX", "inbox"},         {"Inbox", "inbox"},          {"Sent Items", "sent"},
      {"Junk E-mail", "junk"},    {"Deleted Messages", "trash"}, {" Trash", "custom"},
      {"Papierkorb", "custom"},   {"", "custom"},              {"ARCHIVES", "archive"},
      {"draft", "drafts"},        {"Spam", "junk"},            {"Sent/Old", "custom"},
  };
  for (const auto& c : cases) EXPECT_EQ(role_from_name(c.name), c.role) << c.name;
  EXPECT_EQ(role_from_attributes({"\\HasNoChildren", "\\Sent"}), "sent");
  EXPECT_EQ(role_from_attributes({"\\JUNK"}), "junk");
  EXPECT_EQ(role_from_attributes({"\\HasNoChildren"}), "");
}

TEST(UidSets, JoinedAsGiven) {
  EXPECT_EQ(uid_set({}), "");
  EXPECT_EQ(uid_set({42}), "42");
  EXPECT_EQ(uid_set({1, 5, 3}), "1,5,3");
  EXPECT_EQ(uid_set({7, 7}), "7,7");
}

TEST(UidSets, MembershipForMatchingAnswers) {
  UidSet set("1,5:7,20:*");
  EXPECT_TRUE(set.contains(1));
  EXPECT_TRUE(set.contains(6));
  EXPECT_FALSE(set.contains(8));
  EXPECT_TRUE(set.contains(4000000000u));
  EXPECT_TRUE(UidSet("9:3").contains(4));
  for (const char* bad : {"", "0", "1,,2", "a", "1:", "-1"}) EXPECT_THROW(UidSet{bad}, ValidationError) << bad;
}

TEST(Flags, UnreadAndFlagged) {
  auto with = [](std::vector<std::string> flags) {
    Fetch f;
    f.flags = std::move(flags);
    return flags_of(f);
  };
  EXPECT_EQ(with({"\\Seen", "\\Flagged"}), std::make_pair(false, true));
  EXPECT_EQ(with({"\\Answered"}), std::make_pair(true, false));
  EXPECT_EQ(with({"\\SEEN"}), std::make_pair(false, false));  // flags ignore case
  EXPECT_EQ(flags_of(Fetch{}), std::make_pair(true, false));
}
