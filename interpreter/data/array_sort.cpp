// Sorting the elements of an array.  The elements are gathered through a scan, compared by the
// order's key, ties broken by the index text so that every order is total and the same each run.
#include "data/array_sort.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "data/array.h"
#include "data/symbols.h"
#include "values/convert.h"
#include "values/diagnostics.h"
#include "values/profile.h"

ArrayTable* procinfo_array;

namespace {

struct OrderName {
    std::string_view name;
    SortOrder order;
};
constexpr OrderName order_names[] = {
    {"@ind_str_asc", SortOrder::ind_str_asc}, {"@ind_str_desc", SortOrder::ind_str_desc},
    {"@ind_num_asc", SortOrder::ind_num_asc}, {"@ind_num_desc", SortOrder::ind_num_desc},
    {"@val_str_asc", SortOrder::val_str_asc}, {"@val_str_desc", SortOrder::val_str_desc},
    {"@val_num_asc", SortOrder::val_num_asc}, {"@val_num_desc", SortOrder::val_num_desc},
    {"@val_type_asc", SortOrder::val_type_asc},
};

// What the comparison needs is worked out once per element and kept here, so the sort itself
// converts nothing. There is no destructor: push_back and the sort move the references about
// uncounted, and each element must go through release_element exactly once when its user is done.
struct Element {
    String* key;      // one reference held
    Cell value;       // a copy
    String* text;     // the value's text (val_str, val_type strings), held
    double number;    // the key's or the value's number
    bool is_number;   // val_type: the value is a number (numbers come first)
};

// Compares bytes; when one text is the start of the other the shorter comes first, so "ab"
// precedes "abc", while "10" precedes "9".
int compare_text(const String* a, const String* b) {
    int c = std::memcmp(a->text, b->text, std::min(a->len, b->len));
    if (c != 0) return c;
    return a->len < b->len ? -1 : a->len > b->len ? 1 : 0;
}

int compare_numbers(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

double number_of_text(const String* s) {
    Cell c;
    set_string(&c, retain_string(const_cast<String*>(s)));
    cast_to_number(&c);
    double d = c.num;
    release_value(&c);
    return d;
}

// A value whose type is still open is settled on a copy, so sorting leaves the type of the array's
// element as it was. A plain string counts as no number, even when its text is all digits.
bool looks_like_number(const Cell* c) {
    if (c->type == CELL_NUMBER || c->type == CELL_NUMSTR) return true;
    if (c->type != CELL_MAYBENUM) return false;
    Cell copy;
    cellcpy(&copy, c);
    resolve_maybe_numeric(&copy);
    bool numeric = copy.type == CELL_NUMSTR;
    release_value(&copy);
    return numeric;
}

// The value as a number, the value itself left as it is.
double number_of_value(const Cell* c) {
    Cell copy;
    cellcpy(&copy, c);
    cast_to_number(&copy);
    double d = copy.num;
    release_value(&copy);
    return d;
}

// Walks the array, giving each Element references and copies that outlast a later clearing of t,
// and fills only the sort key that the order needs.
std::vector<Element> gather(ArrayTable* t, SortOrder order) {
    std::vector<Element> out;
    Cell key_cell;
    set_number(&key_cell, 0);
    ArrayScan scan{&key_cell, t, -1, nullptr, nullptr, 0, 0};
    while (scan_next(&scan)) {
        // The scan sets key_cell anew at each step, so the key needs a reference of its own to
        // outlive the step.
        String* key = retain_string(string_of(&key_cell));
        Cell* value = lookup_text_element(t, key, lookup_find);
        Element e{key, {}, nullptr, 0, false};
        if (value) cellcpy(&e.value, value);
        else set_string(&e.value, retain_string(empty_string));
        switch (order) {
        case SortOrder::ind_num_asc: case SortOrder::ind_num_desc:
            e.number = number_of_text(key);
            break;
        case SortOrder::val_num_asc: case SortOrder::val_num_desc:
            e.number = number_of_value(&e.value);
            break;
        case SortOrder::val_type_asc:
            e.is_number = looks_like_number(&e.value);
            if (e.is_number) {
                e.number = number_of_value(&e.value);
                break;
            }
            // A value that is no number is ordered by its text, prepared as for the val_str
            // orders.
            [[fallthrough]];
        case SortOrder::val_str_asc: case SortOrder::val_str_desc: {
            Cell copy;
            cellcpy(&copy, &e.value);
            if (!holds_string(&copy)) cast_to_string(&copy);
            e.text = retain_string(string_of(&copy));
            release_value(&copy);
            break;
        }
        default:
            break;
        }
        out.push_back(e);
    }
    release_value(&key_cell);
    auto less = [order](const Element& a, const Element& b) {
        int c = 0;
        bool descending = false;
        switch (order) {
        case SortOrder::ind_str_desc: descending = true; [[fallthrough]];
        case SortOrder::ind_str_asc: break;
        case SortOrder::ind_num_desc: descending = true; [[fallthrough]];
        case SortOrder::ind_num_asc: c = compare_numbers(a.number, b.number); break;
        case SortOrder::val_str_desc: descending = true; [[fallthrough]];
        case SortOrder::val_str_asc: c = compare_text(a.text, b.text); break;
        case SortOrder::val_num_desc: descending = true; [[fallthrough]];
        case SortOrder::val_num_asc: c = compare_numbers(a.number, b.number); break;
        case SortOrder::val_type_asc:
            if (a.is_number != b.is_number) c = a.is_number ? -1 : 1;
            else c = a.is_number ? compare_numbers(a.number, b.number) : compare_text(a.text, b.text);
            break;
        }
        // Keys within one array differ, so this settles every tie. For the ind_str orders c is
        // still 0 here, and this is the whole comparison.
        if (c == 0) c = compare_text(a.key, b.key);
        // Descending turns the tie-break round too, so it is the exact reverse of ascending: the
        // keys "01" and "1", equal as numbers, come as "01", "1" ascending and as "1", "01"
        // descending.
        return descending ? c > 0 : c < 0;
    };
    std::sort(out.begin(), out.end(), less);
    return out;
}

void release_element(Element& e) {
    release_string(e.key);
    release_value(&e.value);
    if (e.text) release_string(e.text);
}

}  // namespace

bool sort_order_named(const String* name, SortOrder* order) {
    const std::string_view wanted(name->text, name->len);
    for (const OrderName& n : order_names) {
        if (n.name != wanted) continue;
        *order = n.order;
        return true;
    }
    return false;
}

std::vector<String*> sorted_keys(ArrayTable* t, SortOrder order) {
    std::vector<Element> elements = gather(t, order);
    std::vector<String*> keys;
    keys.reserve(elements.size());
    for (Element& e : elements) {
        // A second reference, for the caller, as release_element drops the one the Element holds.
        keys.push_back(retain_string(e.key));
        release_element(e);
    }
    return keys;
}

size_t sort_into(ArrayTable* src, ArrayTable* dest, SortOrder order, bool indices) {
    std::vector<Element> elements = gather(src, order);
    // Must follow the gathering: when dest is src, this deletes the very elements just copied.
    clear_array(dest);
    size_t k = 0;
    for (Element& e : elements) {
        // The count goes up before it is used, so indices start at 1: the values 3 and 1 under
        // val_num_asc become dest[1] = 1 and dest[2] = 3.
        Cell* slot = lookup_number_element(dest, static_cast<double>(++k), lookup_create);
        release_value(slot);
        if (indices) set_string(slot, retain_string(e.key));
        else cellcpy(slot, &e.value);
        release_element(e);
    }
    return k;
}

void init_procinfo() {
    if (profile != Profile::modern) return;
    Symbol* s = find_symbol("PROCINFO");
    s->kind = kind_array;
    s->payload.array = procinfo_array = new_array();
    // The value's reference passes to the element without a new one being taken, so v is simply
    // set again after each call and not released.
    auto put = [](const char* key, Cell value) {
        String* k = make_string(key);
        Cell* c = lookup_text_element(procinfo_array, k, lookup_create);
        release_string(k);
        release_value(c);
        *c = value;
    };
    Cell v{};
    set_string(&v, make_string("zelk"));
    put("version", v);
    set_number(&v, static_cast<double>(getpid()));
    put("pid", v);
}

// The references from sorted_keys move into the list, which belongs to the scan until end_scan.
// The order is fixed here: later changes to the array do not re-sort the list.
void start_scan_in_order(ArrayScan* scan, SortOrder order) {
    std::vector<String*> keys = sorted_keys(scan->table, order);
    auto** list = new String*[keys.size() + 1];
    std::copy(keys.begin(), keys.end(), list);
    scan->sorted = list;
    scan->sorted_count = static_cast<uint32_t>(keys.size());
    scan->sorted_next = 0;
}

bool for_in_order(SortOrder* order) {
    static String* const key = make_string("sorted_in");
    Cell* c = lookup_text_element(procinfo_array, key, lookup_find);
    if (!c) return false;
    Cell copy;
    cellcpy(&copy, c);
    if (!holds_string(&copy)) cast_to_string(&copy);
    const String* name = string_of(&copy);
    // An empty text is accepted but leaves order unset; the false result tells the caller not to
    // read it.
    bool known = name->len == 0 || sort_order_named(name, order);
    bool sorted = name->len > 0;
    if (!known) {
        // name points into the copy, so the text to report, cut to 100 bytes, is taken before the
        // copy is released.
        std::string text(name->text, std::min<size_t>(name->len, 100));
        release_value(&copy);
        report_runtime_error("PROCINFO[\"sorted_in\"] names no order: \"%s\"", text.c_str());
    }
    release_value(&copy);
    return sorted;
}
