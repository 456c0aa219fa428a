// Field storage and the side effects of assigning fields and the record variables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "data/record.h"
#include "data/separators.h"
#include "data/vars.h"
#include "values/cell.h"

namespace {

class FieldTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        init_builtin_variables();
        init_fields();
    }
    void SetUp() override {
        fs_shadow.type = CELL_SPLIT_SPACE;
        set_record("", 0);
    }
    static void assign_text(Cell* target, const char* text) {
        Cell v;
        set_string(&v, make_string(text));
        assign_field(target, &v);
        release_value(&v);
    }
    static void assign_number(Cell* target, double d) {
        Cell v;
        set_number(&v, d);
        assign_field(target, &v);
    }
    static std::string record() {
        Cell* r = record_cell();
        return std::string(text_of(r), string_of(r)->len);
    }
    static std::string field_text(int i) {
        Cell* f = field_for_read(i);
        return f ? std::string(text_of(f), string_of(f)->len) : "<none>";
    }
};

TEST_F(FieldTest, StorageAndIndexes) {
    for (int i : {0, 1, 255, 256, 511, 512, 1023, 1024, 4000, 32767, 32768, 65535, 65536, 100000}) {
        Cell* c = field_cell(i);
        EXPECT_EQ(field_index_of(c), i);
        EXPECT_TRUE(is_field_cell(c));
    }
    // Blocks double: the one holding $100000 runs from $65536 to $131071.
    EXPECT_EQ(field_capacity, 131071);
    EXPECT_EQ(field_cell(131071) + 1, field_cell(65536) + 65536);
    // A block once made stays: asking again gives the same Cell.
    EXPECT_EQ(field_slot(300), field_slot(300));
    for (Cell* c : {nf_cell, rs_cell, fs_cell, convfmt_cell, ofmt_cell}) EXPECT_TRUE(is_field_cell(c));
    EXPECT_FALSE(is_field_cell(ofs_cell));
    Cell other;
    EXPECT_FALSE(is_field_cell(&other));
    EXPECT_EQ(field_index_of(&other), -1);
}

TEST_F(FieldTest, IndexAboveTheLimitIsALimitReport) {
    EXPECT_EXIT(field_slot(max_field_index + 1), ::testing::ExitedWithCode(1),
                "program limit exceeded: maximum number of fields size=2147483646");
}

// Indexes no program text can write directly ($expr only): infinities and NaN included.
TEST_F(FieldTest, ComputedIndexes) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double d;
        int index;
    } rows[] = {{0, 0}, {-0.0, 0}, {-0.9, 0}, {1.9, 1}, {32767, 32767}, {32767.5, 32767}, {32768, 32768},
                {2147483646.5, 2147483646}, {2147483647, beyond_field_limit}, {1e10, beyond_field_limit},
                {inf, beyond_field_limit}};
    for (const Row& r : rows) EXPECT_EQ(computed_field_index(r.d), r.index) << r.d;
    struct Bad {
        double d;
        const char* message;
    } bad[] = {{-1, "negative field index \\$-1"},
               {-2147483648.0, "negative field index \\$-2147483648"},
               {-1e10, "negative field index \\$-10000000000"},
               {-1e300, "negative field index \\$-1e\\+300"},
               {-inf, "negative field index \\$-inf"},
               {std::nan(""), "bad field index \\$nan"}};
    for (const Bad& b : bad) EXPECT_EXIT(computed_field_index(b.d), ::testing::ExitedWithCode(1), b.message);
}

TEST_F(FieldTest, SetRecordIsUnsplitMaybeNumber) {
    set_record("a b", 3);
    EXPECT_EQ(current_record.field_count, -1);
    EXPECT_EQ(field0_cell->type, CELL_MAYBENUM);
    EXPECT_EQ(record(), "a b");
    set_record("", 0);
    EXPECT_EQ(field0_cell->type, CELL_STRING);
}

TEST_F(FieldTest, AssigningBeyondNfFillsTheGap) {
    assign_text(field_cell(3), "x");
    EXPECT_EQ(current_record.field_count, 3);
    EXPECT_EQ(nf_cell->type, CELL_NUMBER);
    EXPECT_EQ(nf_cell->num, 3);
    EXPECT_EQ(record(), "  x");
    EXPECT_EQ(field_cell(1)->type, CELL_STRING);
    assign_text(field_cell(300), "y");
    EXPECT_EQ(current_record.field_count, 300);
    EXPECT_EQ(string_of(record_cell())->len, 3u + 297u + 1u);
}

TEST_F(FieldTest, NumbersJoinAsIntegersOrThroughConvfmt) {
    assign_number(field_cell(1), 0.1);
    assign_number(field_cell(2), 17);
    assign_number(field_cell(3), 32768);
    EXPECT_EQ(record(), "0.1 17 32768");
    // The fields keep their numbers.
    EXPECT_EQ(field_cell(1)->type, CELL_NUMBER);
}

TEST_F(FieldTest, OneFieldRecordCopiesTheNumber) {
    assign_number(field_cell(1), 3.0);
    EXPECT_EQ(record_cell()->type, CELL_NUMBER);
    EXPECT_EQ(field0_cell->num, 3.0);
}

TEST_F(FieldTest, NfKeepsTheValueAsAssigned) {
    assign_text(field_cell(4), "d");
    assign_text(nf_cell, "2x");
    EXPECT_EQ(current_record.field_count, 2);
    EXPECT_EQ(nf_cell->type, CELL_STRING);
    EXPECT_STREQ(text_of(nf_cell), "2x");
    EXPECT_EQ(record(), " ");
    assign_number(nf_cell, 0);
    EXPECT_EQ(record(), "");
}

// The record is split only as far as asked, and its fields stay views of the text until read.
TEST_F(FieldTest, SplitsOnlyAsFarAsAsked) {
    set_record("  a bb  ccc d ", 14);
    EXPECT_EQ(field_text(2), "bb");
    EXPECT_EQ(current_record.fields_ready, 2);
    EXPECT_EQ(current_record.field_count, -1);
    EXPECT_EQ(field_cell(1)->type, CELL_FIELD_VIEW);   // never read
    EXPECT_EQ(field_text(4), "d");
    EXPECT_EQ(field_text(5), "<none>");
    EXPECT_EQ(current_record.field_count, 4);
    EXPECT_EQ(nf_cell->num, 4);
    EXPECT_EQ(field_text(1), "a");
    EXPECT_EQ(field_cell(3)->type, CELL_FIELD_VIEW);
    // Rebuilding takes views and Strings alike.
    assign_text(field_cell(4), "D");
    EXPECT_EQ(record(), "a bb ccc D");
}

// A borrowed record lives in the input's buffer until the input changes it; then $0 and the views
// of fields not yet read take a copy.
TEST_F(FieldTest, BorrowedRecordSurvivesTheBufferChanging) {
    int input = 0;   // stands for the InputFile
    char buffer[] = "x yy zzz";
    set_record_borrowed(buffer, 8, &input);
    EXPECT_EQ(current_record.state, RecordState::borrowed);
    EXPECT_EQ(field_text(1), "x");
    input_buffer_changing(&buffer);   // another input: nothing happens
    EXPECT_EQ(current_record.state, RecordState::borrowed);
    input_buffer_changing(&input);
    std::memset(buffer, '#', 8);
    EXPECT_EQ(field_text(3), "zzz");
    EXPECT_EQ(record(), "x yy zzz");

    // Stale, with views still in the buffer: the views are copied.
    char again[] = "p q r";
    set_record_borrowed(again, 5, &input);
    ensure_split();
    assign_text(field_cell(1), "P");
    input_buffer_changing(&input);
    std::memset(again, '#', 5);
    EXPECT_EQ(record(), "P q r");
    EXPECT_EQ(current_record.lender, nullptr);
}

// A stale $0 is rebuilt with the OFS of the last field assignment, and the CONVFMT in force before
// CONVFMT changes.
TEST_F(FieldTest, StaleRecordUsesTheSettingsOfItsAssignments) {
    set_record("a b c", 5);
    assign_text(field_cell(2), "B");
    Cell saved = *ofs_cell;
    set_string(ofs_cell, make_string("-"));
    EXPECT_EQ(record(), "a B c");
    assign_text(field_cell(3), "C");
    release_value(ofs_cell);
    set_string(ofs_cell, make_string(":"));
    assign_number(field_cell(1), 0.5);
    release_value(ofs_cell);
    *ofs_cell = saved;
    Cell format;
    set_string(&format, make_string("%.3f"));
    assign_field(convfmt_cell, &format);
    EXPECT_EQ(record(), "0.5:B:C");
    assign_number(field_cell(1), 0.5);
    EXPECT_EQ(record(), "0.500 B C");
    set_string(&format, make_string("%.6g"));
    assign_field(convfmt_cell, &format);
    release_value(&format);
}

// Too long a record is reported at the assignment that makes it so, as rebuilding at once did.
TEST_F(FieldTest, RecordsRebuildPastSixteenBits) {
    std::string half(40000, 'x');
    set_record(half.c_str(), half.size());
    assign_text(field_cell(2), half.c_str());
    EXPECT_EQ(record(), half + " " + half);
}

TEST_F(FieldTest, NegativeNfIsARunTimeError) {
    EXPECT_EXIT(assign_number(nf_cell, -1), ::testing::ExitedWithCode(1), "negative value assigned to NF");
}

TEST_F(FieldTest, AssigningZeroLeavesTheRecordUnsplit) {
    assign_number(field0_cell, 12);
    EXPECT_EQ(current_record.field_count, -1);
    EXPECT_EQ(field0_cell->type, CELL_NUMBER);
}

TEST_F(FieldTest, NumberFormatsAlwaysHoldAString) {
    assign_number(convfmt_cell, 2);
    EXPECT_EQ(convfmt_cell->type, CELL_NUMBER);
    EXPECT_EQ(convfmt_cell->num, 2);
    EXPECT_STREQ(text_of(convfmt_cell), "%.6g");
    assign_text(convfmt_cell, "%.2f");
    EXPECT_STREQ(text_of(convfmt_cell), "%.2f");
    assign_text(convfmt_cell, "%.6g");
}

TEST_F(FieldTest, UnusableConvfmtIsRefused) {
    for (const char* format : {"%300.1f", "%257d", "%2000.1f", "x%99999999999999999999f", "%.1020g", "%.2147483647g"})
        EXPECT_EXIT(assign_text(convfmt_cell, format), ::testing::ExitedWithCode(1), "CONVFMT assigned unusable value")
            << format;
    // Formats the conversions would not take fall back to the default, and are usable.
    for (const char* format : {"%256.1f", "%.1019g", "%s", "%.2147483647s", "%d %d", "%"}) assign_text(convfmt_cell, format);
    assign_text(convfmt_cell, "%.6g");
    // OFMT is not tried, only kept to what the conversion buffer can hold.
    assign_text(ofmt_cell, "%300.1f");
    assign_text(ofmt_cell, "%1019.1f");
    for (const char* format : {"%1020.1f", "%.2147483647g"})
        EXPECT_EXIT(assign_text(ofmt_cell, format), ::testing::ExitedWithCode(1), "OFMT assigned unusable value") << format;
    assign_text(ofmt_cell, "%.6g");
}

}  // namespace
