#include "platform/window_keys.hpp"

#include <nlohmann/json.hpp>

namespace platform {
namespace {

constexpr guint chord_mask = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK |
                             GDK_META_MASK;
constexpr guint meta_mask = GDK_MOD4_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;

// Shift, Control, Alt, the locks and the level and group shifts; and the
// keys an input method composes text with (dead accents, Compose, the keys
// of Japanese and Korean input), which a key sent between them and the next
// would cut short.
bool is_modifier_or_composing_key(const GdkEventKey& key) {
  const guint v = key.keyval;
  return key.is_modifier || (v >= GDK_KEY_Shift_L && v <= GDK_KEY_Hyper_R) ||
         (v >= GDK_KEY_ISO_Lock && v <= GDK_KEY_ISO_Level5_Lock) || v == GDK_KEY_Mode_switch ||
         v == GDK_KEY_Num_Lock || (v >= GDK_KEY_dead_grave && v <= 0xfe8f) || (v >= GDK_KEY_Multi_key && v <= 0xff3f);
}

// The keys the page's table takes without a modifier. The rest it takes
// without one (the arrows) the engine never gives back: they scroll.
constexpr guint plain_shortcuts[] = {GDK_KEY_Delete, GDK_KEY_KP_Delete, GDK_KEY_BackSpace, GDK_KEY_Insert,
                                     GDK_KEY_KP_Insert};

// The names the page's keyboard events give the keys that type no text.
struct Named {
  guint keyval;
  const char* name;
};
constexpr Named named_keys[] = {
    {GDK_KEY_BackSpace, "Backspace"}, {GDK_KEY_Tab, "Tab"},          {GDK_KEY_ISO_Left_Tab, "Tab"},
    {GDK_KEY_KP_Tab, "Tab"},          {GDK_KEY_Return, "Enter"},     {GDK_KEY_KP_Enter, "Enter"},
    {GDK_KEY_ISO_Enter, "Enter"},     {GDK_KEY_Escape, "Escape"},    {GDK_KEY_Delete, "Delete"},
    {GDK_KEY_KP_Delete, "Delete"},    {GDK_KEY_Insert, "Insert"},    {GDK_KEY_KP_Insert, "Insert"},
    {GDK_KEY_Home, "Home"},           {GDK_KEY_KP_Home, "Home"},     {GDK_KEY_End, "End"},
    {GDK_KEY_KP_End, "End"},          {GDK_KEY_Page_Up, "PageUp"},   {GDK_KEY_KP_Page_Up, "PageUp"},
    {GDK_KEY_Page_Down, "PageDown"},  {GDK_KEY_KP_Page_Down, "PageDown"},
    {GDK_KEY_Left, "ArrowLeft"},      {GDK_KEY_KP_Left, "ArrowLeft"}, {GDK_KEY_Up, "ArrowUp"},
    {GDK_KEY_KP_Up, "ArrowUp"},       {GDK_KEY_Right, "ArrowRight"}, {GDK_KEY_KP_Right, "ArrowRight"},
    {GDK_KEY_Down, "ArrowDown"},      {GDK_KEY_KP_Down, "ArrowDown"}, {GDK_KEY_Menu, "ContextMenu"},
};

}  // namespace

bool may_be_window_shortcut(const GdkEventKey& key) {
  if (is_modifier_or_composing_key(key)) return false;
  if (key.state & chord_mask) return true;
  for (guint keyval : plain_shortcuts)
    if (key.keyval == keyval) return true;
  return false;
}

std::string page_key_name(guint keyval) {
  for (const Named& k : named_keys)
    if (k.keyval == keyval) return k.name;
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return "F" + std::to_string(keyval - GDK_KEY_F1 + 1);
  const gunichar c = gdk_keyval_to_unicode(keyval);
  if (!c || !g_unichar_isprint(c)) return {};
  char text[8] = {};
  return std::string(text, static_cast<std::size_t>(g_unichar_to_utf8(c, text)));
}

nlohmann::json unhandled_key_json(const GdkEventKey& key) {
  return {{"key", page_key_name(key.keyval)},
          {"ctrl", (key.state & GDK_CONTROL_MASK) != 0},
          {"shift", (key.state & GDK_SHIFT_MASK) != 0},
          {"alt", (key.state & GDK_MOD1_MASK) != 0},
          {"meta", (key.state & meta_mask) != 0}};
}

}  // namespace platform
