// The CSV reader and writer.  An input's first byte chooses the check:
//  - even: the rest is a file read with --csv: every record is a part of the data, and its fields,
//    decoded, are no longer than it and (without quotes) what a split at commas gives;
//  - odd: the rest is a list of fields separated by 0x01 bytes; written as --csv-output writes a
//    line, it must read back as the same fields.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "data/csv.h"
#include "data/record.h"
#include "data/separators.h"
#include "data/split.h"
#include "data/vars.h"
#include "fuzz_support.h"
#include "io/input.h"
#include "values/cell.h"

namespace {

constexpr size_t most_data = 1 << 16;

std::vector<std::string> decoded_fields(const char* text, size_t length) {
    std::vector<std::string> fields;
    std::string out(length, '\0');
    split_csv_decoding(text, text + length, out.data(), [&](const char* piece, size_t n) {
        fields.emplace_back(piece, n);
        return true;
    });
    return fields;
}

// Every record of the bytes, read as the main input reads them.
std::vector<std::string> records_of(std::string_view bytes) {
    int fd = memfd_create("csv", 0);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    std::vector<std::string> records;
    InputFile* in = input_open_fd(fd, false);
    size_t length = 0;
    while (char* text = input_read_record(in, &length)) records.emplace_back(text, length);
    input_free(in);
    return records;
}

void check_reading(std::string_view bytes) {
    size_t total = 0;
    for (const std::string& record : records_of(bytes)) {
        total += record.size();
        if (total > bytes.size()) std::abort();   // records are parts of the data
        std::vector<std::string> fields = decoded_fields(record.data(), record.size());
        size_t decoded = 0;
        for (const std::string& f : fields) decoded += f.size();
        if (decoded > record.size()) std::abort();
        if (!record.empty() && !csv_needs_decoding(record.data(), record.size())) {
            std::vector<std::string> plain;
            split_on_commas(record.data(), record.data() + record.size(), [&](const char* p, size_t n) {
                plain.emplace_back(p, n);
                return true;
            });
            if (plain != fields) std::abort();
        }
    }
}

void check_round_trip(std::string_view list) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        size_t cut = list.find('\x01', start);
        std::string f(list.substr(start, cut == std::string_view::npos ? cut : cut - start));
        // A CR LF inside quotes reads as LF by design: no field of the list holds one.
        for (size_t k; (k = f.find("\r\n")) != std::string::npos;) f.erase(k, 1);
        fields.push_back(f);
        if (cut == std::string_view::npos) break;
        start = cut + 1;
    }
    // A line of one empty field is an empty line, which holds no field.
    if (fields.size() == 1 && fields[0].empty()) return;
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        if (String* q = csv_quoted(fields[i].data(), fields[i].size())) {
            line.append(q->text, q->len);
            release_string(q);
        } else {
            line += fields[i];
        }
    }
    std::vector<std::string> records = records_of(line + "\n");
    if (records.size() != 1) std::abort();
    if (decoded_fields(records[0].data(), records[0].size()) != fields) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::trap_exits();
    init_builtin_variables();
    init_fields();
    start_csv_input();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    rest = rest.substr(0, most_data);
    try {
        if (data[0] & 1) check_round_trip(rest);
        else check_reading(rest);
    } catch (const fuzz_support::Exit&) {
    }
    return 0;
}
