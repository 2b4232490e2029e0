#include "core/plain_text.h"

#include "core/utf8.h"

namespace tesserin {

namespace {

constexpr std::string_view kPictureOpener = "![";
constexpr std::string_view kLinkOpener = "[";
constexpr std::string_view kMarkup = "#>*`_~";
constexpr char32_t kFirstAstral = 0x10000;

// The next index of `character` at or after each position asked, for positions asked in
// non-decreasing order: one search serves every position up to its answer, so a whole walk
// over the text is one pass, whatever brackets it holds.
class ForwardFinder {
  public:
    ForwardFinder(std::string_view text, char character) : text_(text), character_(character) {}

    std::size_t operator()(std::size_t from)
    {
        if (searched_ && (found_ == std::string_view::npos || found_ >= from))
            return found_;
        searched_ = true;
        found_ = text_.find(character_, from);
        return found_;
    }

  private:
    std::string_view text_;
    char character_;
    bool searched_ = false;
    std::size_t found_ = std::string_view::npos;
};

// Replaces every `<opener>label](address)`, the label running to the first "]" and the address
// to the first ")" after it (line breaks included), with the label when `keep_label`, else with
// nothing. The brackets are ASCII and never inside a UTF-8 sequence, so walking the bytes finds
// the same constructs as the pages' walk over UTF-16 units.
std::string replace_bracketed(std::string_view text, std::string_view opener, bool keep_label)
{
    ForwardFinder next_close(text, ']');
    ForwardFinder next_paren(text, ')');
    std::string out;
    std::size_t copied = 0;
    bool replaced = false;
    std::size_t start = text.find(opener);
    while (start != std::string_view::npos) {
        const std::size_t label_start = start + opener.size();
        const std::size_t close = next_close(label_start);
        // Without a "]" (or later a ")") further on, no later opener completes a construct either.
        if (close == std::string_view::npos)
            break;
        if (close + 1 >= text.size() || text[close + 1] != '(') {
            start = text.find(opener, start + 1);
            continue;
        }
        const std::size_t end = next_paren(close + 2);
        if (end == std::string_view::npos)
            break;
        out.append(text.substr(copied, start - copied));
        if (keep_label)
            out.append(text.substr(label_start, close - label_start));
        copied = end + 1;
        replaced = true;
        start = text.find(opener, copied);
    }
    if (!replaced)
        return std::string(text);
    out.append(text.substr(copied));
    return out;
}

} // namespace

bool is_script_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string plain_text_of_markdown(std::string_view markdown)
{
    const std::string linked = replace_bracketed(replace_bracketed(markdown, kPictureOpener, false), kLinkOpener, true);
    std::string out;
    out.reserve(linked.size());
    // A space is written only once a visible character follows the run, which trims both ends.
    bool space_pending = false;
    for (std::size_t at = 0; at < linked.size();) {
        const char byte = linked[at];
        if (kMarkup.find(byte) != std::string_view::npos) {
            ++at; // deleted before white space is folded: the runs on either side become one
            continue;
        }
        const Utf8Sequence sequence = utf8_sequence_at(linked, at);
        if (sequence.valid && is_script_white_space(sequence.scalar)) {
            space_pending = true;
            at += sequence.length;
            continue;
        }
        if (space_pending && !out.empty())
            out += ' ';
        space_pending = false;
        out.append(linked, at, sequence.length);
        at += sequence.length;
    }
    return out;
}

std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(text, at);
        units += sequence.valid && sequence.scalar >= kFirstAstral ? 2 : 1;
        at += sequence.length;
    }
    return units;
}

std::string_view utf16_prefix(std::string_view text, std::size_t units)
{
    std::size_t counted = 0;
    std::size_t at = 0;
    while (at < text.size() && counted < units) {
        const Utf8Sequence sequence = utf8_sequence_at(text, at);
        counted += sequence.valid && sequence.scalar >= kFirstAstral ? 2 : 1;
        at += sequence.length;
    }
    return text.substr(0, at);
}

} // namespace tesserin
