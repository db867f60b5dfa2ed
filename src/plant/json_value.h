// A small reader of JSON for what other stations send: untrusted bytes, so
// depth, size and UTF-8 are checked and nothing in them can crash the reader.
// Numbers keep their text, so a flow keeps the decimals the meter gave it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tgf::json {

struct Value {
  enum class Type { null, boolean, number, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's value (UTF-8), or a number as written
  std::vector<Value> items;
  std::map<std::string, Value> members;  // a key given twice: the last one

  bool is(Type t) const { return type == t; }
  // The member `key` or null when absent (or this is no object).
  const Value* get(const std::string& key) const;
};

// The document, or nullopt with the reason ("第 12 个字节：…") in `why`.
std::optional<Value> parse(std::string_view bytes, std::string* why = nullptr);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view bytes);

}  // namespace tgf::json
