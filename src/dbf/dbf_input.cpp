#include "dbf/dbf_input.h"

#include <shapefil.h>
#include <unistd.h>

#include <vector>

#include "columns/field_value.h"
#include "csv/csv_input.h"
#include "editing/read_record.h"

namespace reachrate {

struct dbf_table {
  DBFHandle handle = nullptr;
  std::vector<std::string> column_names;
  int record_count = 0;
  int next_record = 0;
  bool planned = false;
  column_plan plan;

  ~dbf_table() {
    if (handle != nullptr) DBFClose(handle);
  }
};

void dbf_table_deleter::operator()(dbf_table* table) const { delete table; }

namespace {

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && equal_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
}

int fail(dbf_input& input, std::string column, std::string what) {
  input.problem = {input.row_line, std::move(column), std::move(what)};
  return read_bad_csv_row;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Numbers are read from numeric and character fields; dates, logical
// values and the rest are no numbers.
bool plan_table(dbf_input& input) {
  dbf_table& table = *input.table;
  column_problem problem;
  const column_map no_map;
  if (!plan_columns(table.column_names, input.columns != nullptr ? *input.columns : no_map, table.plan, problem,
                    input.fields)) {
    fail(input, problem.column, problem.column.empty() ? "the table " + problem.what : problem.what);
    return false;
  }
  for (std::size_t i = 0; i < table.plan.count; ++i) {
    const field_column& field = table.plan.fields[i];
    const char type = DBFGetNativeFieldType(table.handle, static_cast<int>(field.column));
    if (type == 'N' || type == 'F' || type == 'C') continue;
    fail(input, show_text(table.column_names[field.column]),
         std::string("a field of type '") + type + "', not of numbers or text");
    return false;
  }
  table.planned = true;
  return true;
}

}  // namespace

bool names_dbf_table(std::string_view name) {
  return ends_with_ignoring_case(name, ".dbf") || ends_with_ignoring_case(name, ".shp");
}

std::string dbf_name_of(const std::string& name) {
  if (!ends_with_ignoring_case(name, ".shp")) return name;
  const std::string base = name.substr(0, name.size() - 4);
  if (::access((base + ".dbf").c_str(), F_OK) != 0 && ::access((base + ".DBF").c_str(), F_OK) == 0)
    return base + ".DBF";
  return base + ".dbf";
}

std::string open_dbf_input(dbf_input& input, const std::string& file_name) {
  input.table.reset(new dbf_table);
  dbf_table& table = *input.table;
  table.handle = DBFOpen(file_name.c_str(), "rb");
  if (table.handle == nullptr) return "'" + file_name + "' is not a dBase table";
  table.record_count = DBFGetRecordCount(table.handle);
  const int fields = DBFGetFieldCount(table.handle);
  for (int i = 0; i < fields; ++i) {
    char name[XBASE_FLDNAME_LEN_READ + 1] = {};
    DBFGetFieldInfo(table.handle, i, name, nullptr, nullptr);
    table.column_names.emplace_back(name);
  }
  return {};
}

namespace {

template <typename Record>
int read_dbf_row(dbf_input& input, Record& record) {
  dbf_table& table = *input.table;
  if (!table.planned) {
    input.row_line = 0;
    if (!plan_table(input)) return read_bad_csv_row;
  }
  while (table.next_record < table.record_count && DBFIsRecordDeleted(table.handle, table.next_record))
    ++table.next_record;
  if (table.next_record >= table.record_count) return read_end_of_input;
  const int at = table.next_record++;
  input.row_line = static_cast<std::uint64_t>(at) + 1;
  for (std::size_t i = 0; i < table.plan.count; ++i) {
    const field_column& field = table.plan.fields[i];
    const int column = static_cast<int>(field.column);
    const std::string shown = show_text(table.column_names[field.column]);
    std::string what;
    if (DBFIsAttributeNULL(table.handle, at, column)) {
      if (!store_missing_value(field, record, what)) return fail(input, shown, std::move(what));
      continue;
    }
    const char* text = DBFReadStringAttribute(table.handle, at, column);
    if (text == nullptr) return fail(input, shown, "the record cannot be read");
    if (!store_text_value(trimmed(text), field, text_rules{}, record, what)) return fail(input, shown, std::move(what));
  }
  return read_success;
}

}  // namespace

int read_dbf_record(dbf_input& input, reach_record& record) { return read_dbf_row(input, record); }

int read_dbf_record(dbf_input& input, reservoir_row& record) { return read_dbf_row(input, record); }

}  // namespace reachrate
