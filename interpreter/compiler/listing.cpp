// The code listing of -W D.
#include "compiler/listing.h"

#include "builtins/builtins.h"
#include "data/record.h"
#include "data/separators.h"
#include "builtins/print.h"
#include "engine/program.h"
#include "data/symbols.h"
#include "data/re_cache.h"
#include "values/cell.h"

namespace {

// Compares addresses, not names or contents: a copy of one of these cells would not match. The
// result picks the symbol kind pushi_name searches under.
bool is_named_record_variable(const Cell* c) {
    return c == rs_cell || c == fs_cell || c == convfmt_cell || c == ofmt_cell;
}

// A constant Cell by its type.
void list_constant(const Cell* c, FILE* out) {
    switch (c->type) {
    case CELL_REGEX: {
        // For a regex constant, ref is the machine itself. Its address is printed as for a regex
        // operand, so uses of one machine can be matched across the listing.
        auto* m = static_cast<RegexMachine*>(c->ref);
        std::fprintf(out, "0x%lx\t/%s/", reinterpret_cast<unsigned long>(m), regex_text_of(m));
        break;
    }
    case CELL_SPLIT_SPACE: std::fputs("space split", out); break;
    case CELL_SPLIT_NULL: std::fputs("null split", out); break;
    case CELL_SPLIT_CSV: std::fputs("csv split", out); break;
    case CELL_REPLACEMENT: std::fprintf(out, "repl\t%s", replacement_text_of(c)); break;
    case CELL_REPLACEMENT_VECTOR: std::fprintf(out, "replv\t%s", replacement_text_of(c)); break;
    // A cell of any other type still gets a word, so the listing goes on.
    default: std::fputs("WEIRD", out); break;
    }
}

const char* pushi_name(const Cell* c) {
    // Tested before the symbol lookup, so this cell is shown under a fixed label.
    if (c == &fs_shadow) return "@fs_shadow";
    return reverse_lookup(is_named_record_variable(c) ? kind_field : kind_variable, c);
}

// A cell operand's text depends on what the opcode does with the cell.
void list_cell(int op, const Cell* c, FILE* out) {
    switch (op) {
    case op_recvar_pusha: std::fputs(reverse_lookup(kind_field, c), out); break;
    case op_pushc: list_constant(c, out); break;
    case op_pushi: std::fputs(pushi_name(c), out); break;
    default: std::fputs(reverse_lookup(kind_variable, c), out); break;
    }
}

}  // namespace

// Walks the block one instruction at a time. No length is passed, so the block must already end in
// op_code_end.
void list_code(const Instruction* start, FILE* out) {
    const Instruction* p = start;
    while (p->op != op_code_end) {
        int op = p->op;
        std::fprintf(out, "%03d ", static_cast<int>(p - start));
        // Checked before op indexes opcode_info. With no operand count to go by, the walk moves a
        // single word, so operands of a bad instruction may be listed as instructions.
        if (!valid_opcode(op)) {
            std::fputs("bad instruction\n", out);
            ++p;
            continue;
        }
        const OpcodeInfo& info = opcode_info[op];
        auto index_of = [&](const Instruction* word) { return static_cast<int>(word - start); };
        switch (op) {
        // These show their operands in a shape of their own.
        case op_f_pusha:
        case op_f_pushi: std::fprintf(out, "%s\t$%d\n", info.name, p[2].ival); break;
        case op_print_field: std::fprintf(out, "print_field\t$%d\n", p[1].ival); break;
        case op_a_cat: std::fputs("a_cat\n", out); break;
        case op_jmp:
        case op_jnz:
        // The offset counts from the operand word, not the opcode: a jmp at 010 with offset 5
        // shows 016.
        case op_jz: std::fprintf(out, "%s\t\t%03d\n", info.name, index_of(p + 1) + p[1].ival); break;
        case op_range: {
            // All three offsets count from the first operand word, wherever they are stored: at
            // 020, an offset of 4 shows 025.
            int base = index_of(p + 1);
            std::fprintf(out, "range\t%03d %03d %03d\n", base + p[2].ival, base + p[3].ival, base + p[4].ival);
            break;
        }
        case op_call_builtin: std::fprintf(out, "%s\n", builtin_name_of(p[1].builtin)); break;
        case op_call_print: std::fprintf(out, "%s\n", p[1].builtin == bi_printf ? "printf" : "print"); break;
        // The others: the name, then each operand by its kind.
        default:
            std::fputs(info.name, out);
            for (int i = 0; i < info.operands; ++i) {
                const Instruction* w = p + 1 + i;
                switch (info.kinds[i]) {
                case operand_cell: std::fputc('\t', out); list_cell(op, w->cell, out); break;
                case operand_string: std::fprintf(out, "\t\"%s\"", w->str->text); break;
                case operand_double: std::fprintf(out, "\t%.6g", *w->dbl); break;
                case operand_int: std::fprintf(out, "\t%d", w->ival); break;
                // Each branch counts from its own word, so a second operand at 012 holding 5 shows
                // 017.
                case operand_branch: std::fprintf(out, "\t%03d", index_of(w) + w->ival); break;
                case operand_array: std::fprintf(out, "\t%s", reverse_lookup(kind_array, w->array)); break;
                case operand_function: std::fprintf(out, "\t%s", w->fn->name); break;
                case operand_builtin: std::fprintf(out, "\t%s", builtin_name_of(w->builtin)); break;
                case operand_regex:
                    std::fprintf(out, "\t0x%lx\t/%s/", reinterpret_cast<unsigned long>(w->re), regex_text_of(w->re));
                    break;
                // Nothing is printed, but the word still counts in info.operands.
                case operand_scan: break;   // a loop's state has nothing to show
                }
            }
            std::fputc('\n', out);
            break;
        }
        // The special cases come here too, so the step depends on the table and not on what was
        // printed. A count that disagrees with the emitted words would put the rest of the listing
        // out of step.
        p += 1 + info.operands;
    }
}
