/*
 * Picks the tag values for one file from the option lists and writes them into its comment list.
 * choose_tags does the selection alone, and add_comments builds on it, so both give the same
 * values for an index. The returned pointers refer to strings held by the options and stay valid
 * only as long as those do.
 */
#include "frontend/file_tags.h"

#include <cstdio>

#include "frontend/messages.h"
#include "frontend/utf8_convert.h"

namespace trellic {

namespace {

// With two entries, files 0, 1, 2 and 3 get entries 0, 1, 1 and 1; an empty list gives null.
const char *entry_or_last(const string_list &list, int32_t i) {
    if (list.count == 0) return nullptr;
    return list.items[i < list.count ? i : list.count - 1];
}

}  // namespace

file_tags choose_tags(const program_options &opt, int32_t i) {
    file_tags tags = {};
    tags.title = entry_or_last(opt.titles, i);
    tags.artist = entry_or_last(opt.artists, i);
    tags.genre = entry_or_last(opt.genres, i);
    tags.date = entry_or_last(opt.dates, i);
    tags.album = entry_or_last(opt.albums, i);
    tags.tracknum = i < opt.tracknums.count ? opt.tracknums.items[i] : nullptr;
    return tags;
}

file_tags add_comments(const program_options &opt, int32_t i, vorbis_comment *comments) {
    for (int32_t k = 0; k < opt.comment_args.count; ++k) add_tag(comments, nullptr, opt.comment_args.items[k]);

    const file_tags tags = choose_tags(opt, i);
    if (tags.title) {
        // Being inside the title check, this stays silent when no titles were given. One title for
        // three files warns for the second and third.
        if (i >= opt.titles.count && !opt.quiet)
            std::fputs("WARNING: Insufficient titles specified, defaulting to final title.\n", messages());
        add_tag(comments, "title", tags.title);
    }
    if (tags.artist) add_tag(comments, "artist", tags.artist);
    if (tags.genre) add_tag(comments, "genre", tags.genre);
    if (tags.date) add_tag(comments, "date", tags.date);
    if (tags.album) add_tag(comments, "album", tags.album);
    if (tags.tracknum) add_tag(comments, "tracknumber", tags.tracknum);
    return tags;
}

}  // namespace trellic
