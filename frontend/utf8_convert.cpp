#include "frontend/utf8_convert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "frontend/codec_api.h"
#include "frontend/messages.h"

namespace trellic {

namespace {

// Decodes the whole text into code points with the locale's conversion;
// false when it cannot.
bool decode_multibyte(const char *text, std::vector<char32_t> *points) {
    size_t length = std::strlen(text);
    std::mbstate_t state{};
    const char *p = text;
    while (length > 0) {
        wchar_t wide = 0;
        size_t used = std::mbrtowc(&wide, p, length, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return false;
        if (used == 0) used = 1;  // an embedded zero cannot occur before the end
        const char32_t point = static_cast<char32_t>(wide);
        // Only Unicode scalar values can be written as UTF-8.
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        points->push_back(point);
        p += used;
        length -= used;
    }
    return true;
}

void append_utf8(std::string &out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), or
// the negative length of its maximal ill-formed prefix (at least one byte).
int utf8_sequence(const unsigned char *p, size_t left) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (static_cast<size_t>(k) >= left) return -k;
        const unsigned char c = p[k];
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return -k;
    }
    return length;
}

// The text as UTF-8 with every maximal ill-formed part replaced by U+FFFD;
// sets `*repaired` when there was one.
std::string repair_utf8(const char *text, bool *repaired) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t left = std::strlen(text);
    std::string out;
    *repaired = false;
    while (left > 0) {
        const int n = utf8_sequence(p, left);
        const size_t used = static_cast<size_t>(n < 0 ? -n : n);
        if (n > 0) {
            out.append(reinterpret_cast<const char *>(p), used);
        } else {
            out += "\xEF\xBF\xBD";
            *repaired = true;
        }
        p += used;
        left -= used;
    }
    return out;
}

char *copy_out(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (!copy) {
        std::fputs("Out of memory processing string to UTF8\n", messages());
        return nullptr;
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

int convert_to_utf8(const char *text, char **result) {
    if (*text == '\0') {
        std::fprintf(messages(), "Unicode translation error %d\n", EINVAL);
        return -1;
    }
    std::string out;
    std::vector<char32_t> points;
    if (decode_multibyte(text, &points)) {
        for (char32_t u : points) append_utf8(out, u);
    } else {
        // The locale cannot read the bytes (the C locale reads nothing but
        // ASCII): take them as UTF-8, repaired where they are not.
        bool repaired = false;
        out = repair_utf8(text, &repaired);
        if (repaired)
            std::fprintf(messages(),
                         "WARNING: Text \"%s\" is neither in the locale's character set nor UTF-8; "
                         "invalid bytes replaced by U+FFFD\n",
                         out.c_str());
    }
    char *copy = copy_out(out);
    if (!copy) return -1;
    *result = copy;
    return 0;
}

void add_tag(vorbis_comment *comments, const char *tag, const char *value) {
    char *converted = nullptr;
    if (convert_to_utf8(value, &converted) != 0) {
        std::fputs("Couldn't convert comment to UTF-8, cannot add\n", messages());
        return;
    }
    if (tag)
        codec.vorbis_comment_add_tag(comments, tag, converted);
    else
        codec.vorbis_comment_add(comments, converted);
    std::free(converted);
}

}  // namespace trellic
