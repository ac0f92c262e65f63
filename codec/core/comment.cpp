// The comment list of a stream: name=value texts, each a copy owned by the
// list, kept with their byte lengths and a null slot after the last entry.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "melod/codec.h"

namespace {

// True when `entry` starts with `tag` followed by '=', ignoring case.
bool tag_matches(const char *entry, const char *tag, size_t tag_length) {
    // An entry shorter than the tag ends the loop at its terminating zero, which differs from the
    // tag byte there, so nothing past the entry's end is read. The casts keep bytes above 127 in
    // the range toupper accepts.
    for (size_t i = 0; i < tag_length; ++i)
        if (std::toupper(static_cast<unsigned char>(entry[i])) != std::toupper(static_cast<unsigned char>(tag[i])))
            return false;
    // Asking for '=' right here keeps the tag "ARTIST" from matching "ARTISTS=x".
    return entry[tag_length] == '=';
}

}  // namespace

extern "C" {

// Frees nothing: a list that already holds entries must go through vorbis_comment_clear first, or
// its storage is lost.
MELOD_API int vorbis_comment_init(vorbis_comment *vc) {
    if (vc) std::memset(vc, 0, sizeof *vc);
    return 0;
}

MELOD_API void vorbis_comment_add(vorbis_comment *vc, const char *text) {
    if (!vc || !text) return;
    // One slot for the new entry and one for the null after it: with 3 entries, 5 slots, the copy
    // at index 3 and the null at index 4. On a zeroed list realloc gets null and acts as malloc.
    const size_t slots = static_cast<size_t>(vc->entry_count) + 2;
    vc->entries = static_cast<char **>(std::realloc(vc->entries, slots * sizeof(char *)));
    vc->entry_lengths = static_cast<int32_t *>(std::realloc(vc->entry_lengths, slots * sizeof(int32_t)));
    const size_t length = std::strlen(text);
    char *copy = static_cast<char *>(std::malloc(length + 1));
    std::memcpy(copy, text, length + 1);
    // The length leaves out the terminator; the comment header is written from this value.
    vc->entry_lengths[vc->entry_count] = static_cast<int32_t>(length);
    vc->entries[vc->entry_count] = copy;
    ++vc->entry_count;
    vc->entries[vc->entry_count] = nullptr;
}

MELOD_API void vorbis_comment_add_tag(vorbis_comment *vc, const char *tag, const char *contents) {
    if (!vc) return;
    if (!tag) tag = "";
    if (!contents) contents = "";
    const size_t tag_length = std::strlen(tag), contents_length = std::strlen(contents);
    // Two bytes beyond both texts, for '=' and the terminator: "TITLE" and "abc" take 5 + 1 + 3 +
    // 1 = 10.
    char *text = static_cast<char *>(std::malloc(tag_length + contents_length + 2));
    std::memcpy(text, tag, tag_length);
    text[tag_length] = '=';
    std::memcpy(text + tag_length + 1, contents, contents_length + 1);
    vorbis_comment_add(vc, text);
    std::free(text);
}

// Here index counts only the entries that match, from 0. The result points into the list's own
// copy, so the caller must not free it or use it after vorbis_comment_clear.
MELOD_API char *vorbis_comment_query(vorbis_comment *vc, const char *tag, int index) {
    if (!vc || !tag) return nullptr;
    const size_t tag_length = std::strlen(tag);
    int found = 0;
    for (int i = 0; i < vc->entry_count; ++i) {
        char *entry = vc->entries[i];
        if (!entry || !tag_matches(entry, tag, tag_length)) continue;
        if (found == index) return entry + tag_length + 1;
        ++found;
    }
    return nullptr;
}

MELOD_API int vorbis_comment_query_count(vorbis_comment *vc, const char *tag) {
    if (!vc || !tag) return 0;
    const size_t tag_length = std::strlen(tag);
    int count = 0;
    for (int i = 0; i < vc->entry_count; ++i)
        if (vc->entries[i] && tag_matches(vc->entries[i], tag, tag_length)) ++count;
    return count;
}

// Releases what the structure points to, not the structure itself. The final zeroing lets the list
// be filled again or cleared twice.
MELOD_API int vorbis_comment_clear(vorbis_comment *vc) {
    if (!vc) return 0;
    if (vc->entries)
        for (int i = 0; i < vc->entry_count; ++i) std::free(vc->entries[i]);
    std::free(vc->entries);
    std::free(vc->entry_lengths);
    std::free(vc->vendor);
    std::memset(vc, 0, sizeof *vc);
    return 0;
}

}  // extern "C"
