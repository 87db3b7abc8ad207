#include "service/engine/json_path.h"

#include <vector>

namespace zorvic {

namespace {

struct Step {
    std::string name;
    bool single = false;  // "[*]": an array of exactly one element
};

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

std::optional<std::vector<Step>> ParsePath(std::string_view path) {
    std::vector<Step> steps;
    while (!path.empty()) {
        if (steps.size() == kJsonPathStepLimit) {
            return std::nullopt;
        }
        const std::size_t dot = path.find('.');
        std::string_view part = path.substr(0, dot);
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        if (dot != std::string_view::npos && path.empty()) {
            return std::nullopt;  // a path does not end with "."
        }
        Step step;
        if (part.ends_with("[*]")) {
            step.single = true;
            part.remove_suffix(3);
        }
        if (part.empty()) {
            return std::nullopt;
        }
        for (const char c : part) {
            if (!IsNameChar(c)) {
                return std::nullopt;
            }
        }
        step.name = std::string(part);
        steps.push_back(std::move(step));
    }
    if (steps.empty()) {
        return std::nullopt;
    }
    return steps;
}

// A recursive-descent reader over the document. Values on the path are followed; every other
// value is only checked. The first failure ends the reading with its reason.
class Reader {
  public:
    Reader(std::string_view text, const std::vector<Step>& steps) : text_(text), steps_(steps) {}

    bool ReadDocument() {
        SkipBlanks();
        if (!ReadValue(0, 0)) {
            return false;
        }
        SkipBlanks();
        return at_ == text_.size() || Fail("text after the document");
    }

    const std::optional<std::string>& found() const { return found_; }
    const std::string& why() const { return why_; }

  private:
    bool Fail(std::string why) {
        if (why_.empty()) {
            why_ = std::move(why);
        }
        return false;
    }

    void SkipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    bool Take(char c) {
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // `step` is the index of the path step this value stands at, or kOffPath.
    static constexpr std::size_t kOffPath = static_cast<std::size_t>(-1);

    bool ReadValue(std::size_t depth, std::size_t step) {
        SkipBlanks();
        if (at_ >= text_.size()) {
            return Fail("the document ends early");
        }
        const bool last = step == steps_.size();
        const char c = text_[at_];
        if (c == '{' || c == '[') {
            if (depth >= kJsonDepthLimit) {
                return Fail("nested too deep");
            }
            if (last) {
                return Fail("the value is an object or array");
            }
            return c == '{' ? ReadObject(depth + 1, step) : ReadArray(depth + 1, step);
        }
        if (step != kOffPath && !last) {
            // The path goes on into a value that holds nothing.
            Fail("the path goes into a plain value");
            return false;
        }
        std::string value;
        bool isText = false;
        if (c == '"') {
            if (!ReadString(value)) {
                return false;
            }
            isText = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!ReadNumber(value)) {
                return false;
            }
            isText = true;
        } else if (!ReadWord("true") && !ReadWord("false") && !ReadWord("null")) {
            return Fail("not a JSON value");
        }
        if (last) {
            if (!isText) {
                return Fail("the value is no string or number");
            }
            found_ = std::move(value);
        }
        return true;
    }

    bool ReadWord(std::string_view word) {
        if (text_.substr(at_, word.size()) == word) {
            at_ += word.size();
            return true;
        }
        return false;
    }

    bool ReadNumber(std::string& value) {
        const std::size_t start = at_;
        if (text_[at_] == '-') {
            ++at_;
        }
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
                ++at_;
            }
            return at_ > from;
        };
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return Fail("a malformed number");
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) {
                return Fail("a malformed number");
            }
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
                ++at_;
            }
            if (!digits()) {
                return Fail("a malformed number");
            }
        }
        if (at_ - start > kJsonStringLimit) {
            return Fail("a number too long");
        }
        value.assign(text_.substr(start, at_ - start));
        return true;
    }

    static int HexValue(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    bool ReadHex4(unsigned& code) {
        if (text_.size() - at_ < 4) {
            return Fail("a malformed \\u escape");
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexValue(text_[at_++]);
            if (digit < 0) {
                return Fail("a malformed \\u escape");
            }
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool ReadEscape(std::string& out) {
        if (at_ >= text_.size()) {
            return Fail("the document ends early");
        }
        const char c = text_[at_++];
        static constexpr std::string_view kFrom = "\"\\/bfnrt";
        static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
        if (const std::size_t i = kFrom.find(c); i != std::string_view::npos) {
            out += kTo[i];
            return true;
        }
        if (c != 'u') {
            return Fail("a malformed escape");
        }
        unsigned code = 0;
        if (!ReadHex4(code)) {
            return false;
        }
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return Fail("a lone low surrogate");
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (text_.substr(at_, 2) != "\\u") {
                return Fail("a lone high surrogate");
            }
            at_ += 2;
            if (!ReadHex4(low)) {
                return false;
            }
            if (low < 0xDC00 || low > 0xDFFF) {
                return Fail("a lone high surrogate");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, code);
        return true;
    }

    bool ReadString(std::string& out) {
        ++at_;  // the opening quote
        out.clear();
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return Fail("a control character in a string");
            }
            if (c == '\\') {
                if (!ReadEscape(out)) {
                    return false;
                }
            } else {
                out += c;
            }
            if (out.size() > kJsonStringLimit) {
                return Fail("a string too long");
            }
        }
        return Fail("the document ends early");
    }

    bool ReadObject(std::size_t depth, std::size_t step) {
        ++at_;  // "{"
        if (Take('}')) {
            return true;
        }
        bool matched = false;
        std::string name;
        do {
            SkipBlanks();
            if (at_ >= text_.size() || text_[at_] != '"') {
                return Fail("a member without a quoted name");
            }
            if (!ReadString(name)) {
                return false;
            }
            if (!Take(':')) {
                return Fail("a member without a colon");
            }
            std::size_t next = kOffPath;
            if (step != kOffPath && name == steps_[step].name) {
                if (matched) {
                    return Fail("the member \"" + name + "\" stands twice");
                }
                matched = true;
                next = steps_[step].single ? step : step + 1;
            }
            const bool into = next != kOffPath && steps_[step].single;
            if (into ? !ReadSingle(depth, step) : !ReadValue(depth, next)) {
                return false;
            }
        } while (Take(','));
        if (!Take('}')) {
            return Fail("an object not closed");
        }
        return true;
    }

    // The value of a "[*]" step: an array whose one element the path goes on into.
    bool ReadSingle(std::size_t depth, std::size_t step) {
        SkipBlanks();
        if (at_ >= text_.size() || text_[at_] != '[') {
            return Fail("\"" + steps_[step].name + "\" is no array");
        }
        if (depth >= kJsonDepthLimit) {
            return Fail("nested too deep");
        }
        std::size_t count = 0;
        if (!ReadElements(depth + 1, step + 1, count)) {
            return false;
        }
        if (count != 1) {
            found_.reset();
            return Fail("\"" + steps_[step].name + "\" holds " + std::to_string(count) +
                        " elements, not one");
        }
        return true;
    }

    bool ReadArray(std::size_t depth, std::size_t step) {
        std::size_t count = 0;
        if (step != kOffPath) {
            return Fail("the path names a member of an array");
        }
        return ReadElements(depth, kOffPath, count);
    }

    // Reads "[...]"; the first element stands at `step`, the others off the path.
    bool ReadElements(std::size_t depth, std::size_t step, std::size_t& count) {
        ++at_;  // "["
        if (Take(']')) {
            return true;
        }
        do {
            if (!ReadValue(depth, count == 0 ? step : kOffPath)) {
                return false;
            }
            ++count;
        } while (Take(','));
        if (!Take(']')) {
            return Fail("an array not closed");
        }
        return true;
    }

    std::string_view text_;
    const std::vector<Step>& steps_;
    std::size_t at_ = 0;
    std::optional<std::string> found_;
    std::string why_;
};

}  // namespace

bool IsJsonPath(std::string_view path) {
    return ParsePath(path).has_value();
}

std::optional<std::string> ReadJsonPath(std::string_view json, std::string_view path,
                                        std::string& why) {
    const std::optional<std::vector<Step>> steps = ParsePath(path);
    if (!steps) {
        why = "the path is malformed";
        return std::nullopt;
    }
    if (json.size() > kJsonInputLimit) {
        why = "the answer is longer than 65536 bytes";
        return std::nullopt;
    }
    Reader reader(json, *steps);
    if (!reader.ReadDocument()) {
        why = reader.why();
        return std::nullopt;
    }
    const std::optional<std::string>& found = reader.found();
    if (!found) {
        why = "no value at the path";
        return std::nullopt;
    }
    if (found->empty() || found->size() > kJsonValueLimit) {
        why = "the value is empty or longer than 255 bytes";
        return std::nullopt;
    }
    return found;
}

}  // namespace zorvic
