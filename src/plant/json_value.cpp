/*
 * Parses JSON text into a Value tree. parse first checks that the bytes are well-formed UTF-8.
 * Reader then walks them once with a single cursor, descending from value into object, array,
 * string and number, each of which moves at_ past what it consumed. The first failure sets error_
 * and unwinds, and document reports it with the cursor's 1-based byte position. Value::get looks
 * up one object member.
 */
#include "json_value.h"

#include <cstdlib>

namespace tgf::json {
namespace {

// Deep enough for every payload of ours; a hostile one cannot exhaust the stack.
constexpr int kMaxDepth = 16;

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::optional<Value> document(std::string* why) {
    Value v;
    skip_space();
    // error_ was set by the failing step, and at_ is where that step stopped.
    if (!value(v, 0)) return fail(why);
    skip_space();
    // One document per input: "1 2" fails at byte 3 with 多余的内容.
    if (at_ < s_.size()) {
      error_ = "多余的内容";
      return fail(why);
    }
    return v;
  }

 private:
  std::optional<Value> fail(std::string* why) {
    if (why) *why = "第 " + std::to_string(at_ + 1) + " 个字节：" + error_;
    return std::nullopt;
  }

  void skip_space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }

  // substr stops at the input's end, so a cut-off "tru" compares unequal and fails instead of
  // reading past the end.
  bool literal(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) {
      error_ = "无法识别的值";
      return false;
    }
    at_ += word.size();
    return true;
  }

  bool value(Value& v, int depth) {
    // The top value sits at depth 0 and each nesting adds 1. The 1 inside 17 nested arrays is at
    // depth 17 and fails, which bounds the recursion.
    if (depth > kMaxDepth) {
      error_ = "嵌套过深";
      return false;
    }
    if (at_ >= s_.size()) {
      error_ = "内容不完整";
      return false;
    }
    switch (s_[at_]) {
      case '{': v.type = Value::Type::object; return object(v, depth);
      case '[': v.type = Value::Type::array; return array(v, depth);
      case '"': v.type = Value::Type::string; return string(v.text);
      case 't': v.type = Value::Type::boolean; v.boolean = true; return literal("true");
      case 'f': v.type = Value::Type::boolean; v.boolean = false; return literal("false");
      case 'n': v.type = Value::Type::null; return literal("null");
      // Anything else is tried as a number, so a stray letter fails there with 无法识别的值.
      default: v.type = Value::Type::number; return number(v);
    }
  }

  bool object(Value& v, int depth) {
    ++at_;
    skip_space();
    // An empty object returns at once. After a comma, a '}' is not accepted, so {"a":1,} fails
    // with 应为键名.
    if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
    for (;;) {
      skip_space();
      std::string key;
      if (at_ >= s_.size() || s_[at_] != '"') {
        error_ = "应为键名";
        return false;
      }
      if (!string(key)) return false;
      skip_space();
      if (at_ >= s_.size() || s_[at_] != ':') {
        error_ = "应为冒号";
        return false;
      }
      ++at_;
      skip_space();
      Value member;
      if (!value(member, depth + 1)) return false;
      // A repeated key overwrites the earlier member, so the last one wins.
      v.members[std::move(key)] = std::move(member);
      skip_space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
      error_ = "应为逗号或 }";
      return false;
    }
  }

  bool array(Value& v, int depth) {
    ++at_;
    skip_space();
    // "[1,]" fails because the ']' after the comma is read as a value.
    if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
    for (;;) {
      skip_space();
      Value item;
      if (!value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      skip_space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
      error_ = "应为逗号或 ]";
      return false;
    }
  }

  // For example, U+00E9 takes the two-byte branch: 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(unsigned& cp) {
    // All four digits must remain before any is read, so the loop never indexes past the end.
    if (at_ + 4 > s_.size()) {
      error_ = "\\u 转义不完整";
      return false;
    }
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<unsigned>(c - 'A' + 10);
      else {
        error_ = "\\u 转义不是十六进制";
        return false;
      }
    }
    return true;
  }

  bool string(std::string& out) {
    ++at_;
    for (;;) {
      if (at_ >= s_.size()) {
        error_ = "字符串没有结束";
        return false;
      }
      const char c = s_[at_++];
      if (c == '"') return true;
      // Raw bytes below 0x20 must be escaped. The unsigned cast keeps UTF-8 bytes of 0x80 and up
      // from reading as negative, so they are copied unchanged.
      if (static_cast<unsigned char>(c) < 0x20) {
        error_ = "字符串中有控制字符";
        return false;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) {
        error_ = "转义不完整";
        return false;
      }
      switch (const char e = s_[at_++]) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            unsigned low = 0;
            if (s_.substr(at_, 2) != "\\u" || (at_ += 2, !hex4(low)) || low < 0xDC00 || low > 0xDFFF) {
              error_ = "代理对不完整";
              return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            error_ = "孤立的代理项";
            return false;
          }
          append_utf8(out, cp);
          break;
        }
        default: error_ = "未知的转义"; return false;
      }
    }
  }

  // Accepts an optional minus, digits, an optional fraction and an optional exponent, so "+1" and
  // ".5" fail. The source text is kept in v.text beside the strtod value.
  bool number(Value& v) {
    const size_t start = at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    if (!digits()) {
      error_ = "无法识别的值";
      return false;
    }
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (!digits()) {
        error_ = "小数点后缺少数字";
        return false;
      }
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) {
        error_ = "指数缺少数字";
        return false;
      }
    }
    v.text.assign(s_.substr(start, at_ - start));
    v.number = std::strtod(v.text.c_str(), nullptr);
    return true;
  }

  std::string_view s_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

// Returns null for a non-object or a missing key.
const Value* Value::get(const std::string& key) const {
  if (type != Type::object) return nullptr;
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

std::optional<Value> parse(std::string_view bytes, std::string* why) {
  // Checked up front so that Reader's string step can copy bytes of 0x80 and up without decoding
  // them.
  if (!valid_utf8(bytes)) {
    if (why) *why = "不是有效的 UTF-8";
    return std::nullopt;
  }
  return Reader(bytes).document(why);
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int more = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // Every continuation byte must lie inside the input. A two-byte lead at i = 0 in a one-byte
    // input gives 1 >= 1 and fails.
    if (i + static_cast<size_t>(more) >= s.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, surrogates (ED A0 80 decodes to 0xD800) and
    // values past U+10FFFF.
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

}  // namespace tgf::json
