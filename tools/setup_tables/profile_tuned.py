"""The tuned build's profile of the table generator: runs the generator's
steps over design_tuned.py and keeps the tables that belong to a build
(those the reference build has in *.ref.cpp files), written to codec/tuned/,
plus the tuned build's own residue books. The shared tables (codebooks,
search tables, the header) must come out identical to the reference ones.

Run through gen_tables.py, which writes (or --check's) both profiles.
"""
import os

import codebooks as cb
import design_tuned as dt
import gen_tables as g

DESIGN_NOTE = "tools/setup_tables/design_tuned.py over design.py"
TUNED_HEADER = "codec/tuned/tuned_tables.h"


def low_rate_books(out, counts, books):
    """The one book set of the low-rate ladder: stage books and a two-
    partition class book."""
    classes = dt.RESIDUE_LADDERS["low_rate"]
    key = dt.LOW_RATE_SET
    stages = []
    for c, (l1, l2, specs) in enumerate(classes):
        row = []
        for s, (dim, count, step) in enumerate(specs):
            name = f"{key}_c{c}_s{s}"
            spec = cb.LatticeSpec(name, dim, count, step)
            prior = cb.lattice_prior(spec, g.lattice_scales("uncoupled", l1, l2, s, step, dim))
            books.books.append((name, "lattice", (spec, cb.lengths_from(prior, counts.get(name), name))))
            books.lattices[(count, step)] = spec
            row.append(name)
        stages.append(row)
    n = len(classes)
    prior = []
    for e in range(n ** dt.RESIDUE_CLASS_BOOK_DIM):
        w = 1.0
        for _ in range(dt.RESIDUE_CLASS_BOOK_DIM):
            w *= 0.75 ** (e % n)
            e //= n
        prior.append(w)
    name = f"{key}_class"
    books.books.append((name, "entropy", (dt.RESIDUE_CLASS_BOOK_DIM, cb.lengths_from(prior, counts.get(name), name))))
    return {key: (name, stages)}


def generate():
    saved = g.d
    g.d = dt
    try:
        counts = g.load_counts()
        out = g.Out()
        books = {"coupled": g.BookSet(), "uncoupled": g.BookSet()}
        fbooks = g.BookSet()
        sets = g.residue_books(out, counts, books)
        frows = g.floor_books(counts, fbooks)
        lattices = {}
        lattices.update(books["coupled"].lattices)
        lattices.update(books["uncoupled"].lattices)
        g.emit_lattice_search(out, lattices)
        g.emit_books(out, fbooks, "floor_books.cpp", "Floor class and subclass books.")
        g.emit_books(out, books["coupled"], "residue_books_coupled.cpp",
                     "Residue books of the coupled (type 2) templates.")
        g.emit_books(out, books["uncoupled"], "residue_books_uncoupled.cpp",
                     "Residue books of the uncoupled (type 1) templates.")

        own = g.Out()
        low = g.BookSet()
        sets.update(low_rate_books(own, counts, low))
        assert all(k in lattices for k in low.lattices), "low-rate books need shared search tables"
        g.emit_books(own, low, "residue_books_low_rate.cpp",
                     "Residue books of level 0 of the uncoupled 11 kHz, 8 kHz and below-8 kHz\n"
                     "// templates of the tuned build.")

        g.emit_floor_rows(out, frows)
        g.emit_residues(out, sets, includes=[TUNED_HEADER])
        # The low-rate ladder's settings are declared with the tuned tables.
        decl = "extern const residue_setting residue_setting_low_rate;"
        out.decls.remove(decl)
        own.decls.append(decl)
        g.emit_psy(out)
        g.emit_templates(out)
        g.emit_header(out)
    finally:
        g.d = saved

    reference = g.generate()
    files = {}
    for rel, text in out.files.items():
        if rel.endswith(".ref.cpp"):
            name = os.path.basename(rel)[: -len(".ref.cpp")] + ".cpp"
            files[os.path.join("..", "tuned", name)] = text.replace("tools/setup_tables/design.py",
                                                                     DESIGN_NOTE)
        elif text != reference.get(rel):
            raise SystemExit(f"profile_tuned: shared table {rel} differs from the reference one")

    body = own.files[os.path.join("books", "residue_books_low_rate.cpp")]
    body = body.replace('#include "codec/setup/tables/setup_tables.h"',
                        f'#include "{TUNED_HEADER}"').replace("tools/setup_tables/design.py", DESIGN_NOTE)
    files[os.path.join("..", "tuned", "residue_books_low_rate.cpp")] = body
    files[os.path.join("..", "tuned", "tuned_tables.h")] = (
        g.header("Names of the tables only the tuned build carries.").replace(
            "tools/setup_tables/design.py", DESIGN_NOTE) +
        "#ifndef MELOD_TUNED_TUNED_TABLES_H\n#define MELOD_TUNED_TUNED_TABLES_H\n\n"
        '#include "codec/setup/tables/setup_tables.h"\n\nnamespace melod {\n\n' +
        "\n".join(own.decls) + g.codeword_table_list(own, "tuned_codeword_tables") +
        "\n\n}  // namespace melod\n\n#endif\n")
    return files
