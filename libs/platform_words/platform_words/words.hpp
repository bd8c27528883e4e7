#pragma once

// The words that differ between the systems the application runs on, in one
// table: what the person's computer is called, the name of its key store and
// the error numbers that store reports, the glyph of the primary shortcut
// key and the shortcuts written with it, and what the desktop application
// is called on it. On macOS they are
// the product's own texts ("this Mac", the Keychain, ⌘); everywhere else
// (Linux with GNOME's conventions) the desktop's own words ("this
// computer", the keyring, Ctrl).
//
// Each word is a string literal, so a fixed sentence is written once as
// adjacent literals ("Check " TESSALINE_WORD_THIS_COMPUTER "’s connection")
// and stays a compile-time constant; the same words are also given as
// `std::string_view` constants for text built at run time. Header only: any
// library whose texts a person reads may use it.

#include <string_view>

#if defined(__APPLE__)
// The person's computer, as a sentence names it.
#define TESSALINE_WORD_COMPUTER "Mac"
#define TESSALINE_WORD_THIS_COMPUTER "this Mac"
#define TESSALINE_WORD_THIS_COMPUTER_START "This Mac"
// The desktop application, as a sentence names it.
#define TESSALINE_WORD_APP_KIND "Mac app"
// The product on this system (the sign-in's client name, update notes).
#define TESSALINE_WORD_PRODUCT_HERE "Tessaline for Mac"
// The system's store of secrets, and the name of the numbers it fails with.
#define TESSALINE_WORD_KEY_STORE "the Keychain"
#define TESSALINE_WORD_KEY_STORE_NAME "Keychain"
#define TESSALINE_WORD_KEY_STORE_STATUS "OSStatus"
// The primary shortcut key as a key cap shows it, before the key's letter.
#define TESSALINE_WORD_SHORTCUT_KEY "\u2318"
// The same key where a sentence names it for either keyboard, before a
// key's name ("\u2318/Ctrl+Enter").
#define TESSALINE_WORD_SHORTCUT_KEY_EITHER "\u2318/Ctrl+"
// The Alt key where a sentence names it for either keyboard ("Alt/Option+").
#define TESSALINE_WORD_ALT_KEY_EITHER "Alt/Option+"
// A shortcut written for both keyboards, the Command form first
// ("\u2318\\ / Ctrl+\\"); elsewhere only the second.
#define TESSALINE_WORD_SHORTCUT_PAIR(command, control) command " / " control
// Whether the keyboard has the Command key.
#define TESSALINE_WORD_COMMAND_KEYBOARD 1
#else
#define TESSALINE_WORD_COMPUTER "computer"
#define TESSALINE_WORD_THIS_COMPUTER "this computer"
#define TESSALINE_WORD_THIS_COMPUTER_START "This computer"
#define TESSALINE_WORD_APP_KIND "desktop app"
#define TESSALINE_WORD_PRODUCT_HERE "Tessaline for Linux"
#define TESSALINE_WORD_KEY_STORE "the keyring"
#define TESSALINE_WORD_KEY_STORE_NAME "Keyring"
#define TESSALINE_WORD_KEY_STORE_STATUS "Secret Service error"
#define TESSALINE_WORD_SHORTCUT_KEY "Ctrl+"
#define TESSALINE_WORD_SHORTCUT_KEY_EITHER "Ctrl+"
#define TESSALINE_WORD_ALT_KEY_EITHER "Alt+"
#define TESSALINE_WORD_SHORTCUT_PAIR(command, control) control
#define TESSALINE_WORD_COMMAND_KEYBOARD 0
#endif

#define TESSALINE_WORD_DESKTOP_APP "the " TESSALINE_WORD_APP_KIND

namespace platform_words {

inline constexpr std::string_view COMPUTER = TESSALINE_WORD_COMPUTER;
inline constexpr std::string_view THIS_COMPUTER = TESSALINE_WORD_THIS_COMPUTER;
inline constexpr std::string_view THIS_COMPUTER_START = TESSALINE_WORD_THIS_COMPUTER_START;
inline constexpr std::string_view DESKTOP_APP = TESSALINE_WORD_DESKTOP_APP;
inline constexpr std::string_view APP_KIND = TESSALINE_WORD_APP_KIND;
inline constexpr std::string_view PRODUCT_HERE = TESSALINE_WORD_PRODUCT_HERE;
inline constexpr std::string_view KEY_STORE = TESSALINE_WORD_KEY_STORE;
inline constexpr std::string_view KEY_STORE_NAME = TESSALINE_WORD_KEY_STORE_NAME;
inline constexpr std::string_view KEY_STORE_STATUS = TESSALINE_WORD_KEY_STORE_STATUS;
inline constexpr std::string_view SHORTCUT_KEY = TESSALINE_WORD_SHORTCUT_KEY;
inline constexpr std::string_view SHORTCUT_KEY_EITHER = TESSALINE_WORD_SHORTCUT_KEY_EITHER;
inline constexpr bool COMMAND_KEYBOARD = TESSALINE_WORD_COMMAND_KEYBOARD != 0;

}  // namespace platform_words
