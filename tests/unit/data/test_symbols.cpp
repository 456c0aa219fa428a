/*
 * Checks the symbol table: a name hashes to a bucket, and a lookup either finds the entry there or
 * makes a new one, leaving it at the head of its chain. Saving a name puts a parameter entry in
 * front of the global one until the restore brings the global back. The tests share one table that
 * is not reset between them, so each works with names of its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "data/symbols.h"
#include "values/cell.h"
#include "test_hooks.h"

namespace {

// Two names of the given prefix that fall into one bucket.
std::pair<std::string, std::string> same_bucket(const std::string& prefix) {
    // The search needs no upper bound. Whatever the prefix, 12 and 20 give equal hashes, since
    // 2*'1'+'2' and 2*'2'+'0' are both 148, so it ends by i = 12. Names are only hashed here, not
    // entered, so the caller still sees them as new.
    for (int i = 0;; ++i) {
        std::string a = prefix + std::to_string(i);
        for (int j = i + 1; j < i + 200; ++j) {
            std::string b = prefix + std::to_string(j);
            if (string_hash(a.c_str()) % symbol_buckets == string_hash(b.c_str()) % symbol_buckets) return {a, b};
        }
    }
}

unsigned bucket(const char* name) { return string_hash(name) % symbol_buckets; }

TEST(Symbols, HashDoublesAndAddsInSixteenBits) {
    EXPECT_EQ(string_hash(""), 0);
    EXPECT_EQ(string_hash("a"), 97);
    EXPECT_EQ(string_hash("ab"), 2 * 97 + 98);
    // Each later letter doubles what came before, so after 26 letters the first ten have been
    // shifted out of the sixteen bits and only k to z count.
    EXPECT_EQ(string_hash("abcdefghijklmnopqrstuvwxyz"), 65412);   // wrapped
    EXPECT_EQ(string_hash("\xff"), 255);                            // bytes are unsigned
}

TEST(Symbols, FindReturnsOneEntryAndMovesItToTheFront) {
    auto [first, second] = same_bucket("mtf_");
    Symbol* a = find_symbol(first.c_str());
    EXPECT_EQ(a->kind, kind_none);
    Symbol* b = find_symbol(second.c_str());
    // A new entry goes in at the head, so the next lookup of the first name has to move it past
    // this one.
    EXPECT_EQ(symbol_bucket_head(bucket(first.c_str())), b);
    EXPECT_EQ(find_symbol(first.c_str()), a);
    EXPECT_EQ(symbol_bucket_head(bucket(first.c_str())), a);
    EXPECT_EQ(find_symbol(second.c_str()), b);
}

TEST(Symbols, FindCopiesTheNameInsertKeepsIt) {
    char text[] = "copied_name";
    Symbol* s = find_symbol(text);
    EXPECT_NE(s->name, text);
    text[0] = 'k';
    EXPECT_STREQ(s->name, "copied_name");
    EXPECT_EQ(find_symbol("copied_name"), s);

    // Static because the entry keeps this pointer and outlives the test.
    static const char fixed[] = "inserted_name";
    Symbol* t = insert_symbol(fixed);
    EXPECT_EQ(t->name, fixed);
    EXPECT_EQ(find_symbol("inserted_name"), t);
}

TEST(Symbols, NamesAreCaseSensitive) {
    EXPECT_NE(find_symbol("Case_x"), find_symbol("case_x"));
}

TEST(Symbols, DeleteUnlinksWithoutFreeing) {
    Symbol* s = find_symbol("doomed");
    SymbolNode* n = delete_symbol("doomed");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(&n->symbol, s);
    EXPECT_EQ(delete_symbol("doomed"), nullptr);
    // The unlinked node still holds its memory, so the new entry cannot land on the same address.
    EXPECT_NE(find_symbol("doomed"), s);   // a fresh entry
}

TEST(Symbols, ParametersHideGlobalsUntilRestored) {
    static Cell x_cell, y_cell;   // static: the payload addresses must stay unique
    Symbol* x = find_symbol("hide_x");
    x->kind = kind_variable;
    x->payload.cell = &x_cell;
    Symbol* y = find_symbol("hide_y");
    y->kind = kind_array;
    y->payload.pointer = &y_cell;

    Symbol* px = save_symbol("hide_x");
    px->local_index = 0;
    Symbol* py = save_symbol("hide_y");
    py->local_index = 1;
    EXPECT_EQ(px->kind, kind_local_unknown);
    EXPECT_EQ(px->name, x->name);
    EXPECT_EQ(find_symbol("hide_x"), px);
    EXPECT_EQ(find_symbol("hide_y"), py);
    // Compared as a std::string, since two char pointers would be compared by address.
    EXPECT_EQ(reverse_lookup(kind_variable, &x_cell), std::string("unknown"));   // hidden

    restore_symbols();
    EXPECT_EQ(find_symbol("hide_x"), x);
    EXPECT_EQ(x->kind, kind_variable);
    EXPECT_EQ(x->payload.cell, &x_cell);
    EXPECT_EQ(find_symbol("hide_y"), y);
    EXPECT_EQ(y->kind, kind_array);
    EXPECT_EQ(y->payload.pointer, &y_cell);

    restore_symbols();   // nothing saved: nothing changes
    EXPECT_EQ(find_symbol("hide_x"), x);
}

TEST(Symbols, ParameterOfANewNameComesBackAsTheSameEntry) {
    Symbol* g = find_symbol("fresh_param");
    Symbol* p = save_symbol("fresh_param");
    EXPECT_NE(p, g);
    restore_symbols();
    EXPECT_EQ(find_symbol("fresh_param"), g);
    EXPECT_EQ(g->kind, kind_none);
}

TEST(Symbols, ReverseLookupByKindAndPayload) {
    static Cell v, other;
    Symbol* s = find_symbol("rl_var");
    s->kind = kind_variable;
    s->payload.cell = &v;
    EXPECT_STREQ(reverse_lookup(kind_variable, &v), "rl_var");
    EXPECT_STREQ(reverse_lookup(kind_array, &v), "unknown");
    EXPECT_STREQ(reverse_lookup(kind_variable, &other), "unknown");
    Symbol* f = find_symbol("rl_fn");
    f->kind = kind_function;
    f->payload.pointer = &other;
    // The payload does match here; it is the kind that rules the entry out.
    EXPECT_STREQ(reverse_lookup(kind_function, &other), "unknown");   // only kinds 1, 4, 5
}

}  // namespace
