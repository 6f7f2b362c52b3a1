#include "gpkg/gpkg_input.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "columns/field_value.h"
#include "csv/csv_input.h"
#include "editing/read_record.h"

namespace reachrate {

struct gpkg_table {
  sqlite3* db = nullptr;
  sqlite3_stmt* rows = nullptr;
  std::string name;
  std::vector<std::string> column_names;
  int key_column = -1;  // the one integer primary key, whose value numbers a row
  bool planned = false;
  column_plan plan;
  std::uint64_t rows_read = 0;

  ~gpkg_table() {
    sqlite3_finalize(rows);
    sqlite3_close(db);
  }
};

void gpkg_table_deleter::operator()(gpkg_table* table) const { delete table; }

namespace {

struct statement {
  sqlite3_stmt* handle = nullptr;
  statement() = default;
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  ~statement() { sqlite3_finalize(handle); }
};

std::string column_text(sqlite3_stmt* rows, int column) {
  const unsigned char* text = sqlite3_column_text(rows, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text),
                                                        static_cast<std::size_t>(sqlite3_column_bytes(rows, column)));
}

std::string list_names(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + show_text(name);
  return text;
}

// The feature and attribute tables of the file, by name.
bool list_layers(gpkg_table& table, const std::string& file_name, std::vector<std::string>& layers,
                 std::string& problem) {
  statement layer_list;
  const int prepared = sqlite3_prepare_v2(table.db,
                                          "SELECT table_name FROM gpkg_contents"
                                          " WHERE data_type IN ('features', 'attributes') ORDER BY table_name",
                                          -1, &layer_list.handle, nullptr);
  if (prepared != SQLITE_OK) {
    problem = "'" + file_name + "' is not a GeoPackage: " +
              (sqlite3_errcode(table.db) == SQLITE_ERROR ? std::string("it has no gpkg_contents table")
                                                         : std::string(sqlite3_errmsg(table.db)));
    return false;
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(layer_list.handle)) == SQLITE_ROW) layers.push_back(column_text(layer_list.handle, 0));
  if (step != SQLITE_DONE) {
    problem = "cannot read the layers of '" + file_name + "': " + sqlite3_errmsg(table.db);
    return false;
  }
  return true;
}

bool choose_layer(gpkg_table& table, const std::string& file_name, const std::string& layer,
                  const std::vector<std::string>& layers, std::string& problem) {
  if (layer.empty()) {
    if (layers.size() == 1) {
      table.name = layers.front();
      return true;
    }
    problem = layers.empty() ? "'" + file_name + "' has no feature or attribute table"
                             : "'" + file_name + "' has several layers: " + list_names(layers) +
                                   "; --layer=NAME chooses one";
    return false;
  }
  // SQLite's own rule for names: the same without regard to ASCII case.
  for (const std::string& name : layers)
    if (name == layer) table.name = name;
  for (const std::string& name : layers)
    if (table.name.empty() && equal_ignoring_case(name, layer)) table.name = name;
  if (!table.name.empty()) return true;
  problem = "no layer " + quote_text(layer) + " in '" + file_name + "'" +
            (layers.empty() ? std::string(": it has no feature or attribute table") : ": it has " + list_names(layers));
  return false;
}

// The statement of the table's rows in primary-key order, and its columns.
bool prepare_rows(gpkg_table& table, const std::string& file_name, std::string& problem) {
  statement columns;
  if (sqlite3_prepare_v2(table.db, "SELECT name, pk, type FROM pragma_table_info(?1) ORDER BY cid", -1,
                         &columns.handle, nullptr) != SQLITE_OK ||
      sqlite3_bind_text(columns.handle, 1, table.name.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
    problem = "cannot read the columns of layer " + quote_text(table.name) + ": " + sqlite3_errmsg(table.db);
    return false;
  }
  std::vector<std::pair<int, std::string>> keys;  // place in the key, column name
  std::vector<std::string> key_types;
  int column = 0;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(columns.handle)) == SQLITE_ROW) {
    const int key = sqlite3_column_int(columns.handle, 1);
    if (key > 0) {
      keys.emplace_back(key, column_text(columns.handle, 0));
      key_types.push_back(column_text(columns.handle, 2));
      table.key_column = column;
    }
    ++column;
  }
  if (step != SQLITE_DONE || column == 0) {
    problem = "layer " + quote_text(table.name) + " of '" + file_name + "' " +
              (step != SQLITE_DONE ? std::string("cannot be read: ") + sqlite3_errmsg(table.db)
                                   : std::string("is listed in gpkg_contents but is not in the file"));
    return false;
  }
  if (keys.size() != 1 || !equal_ignoring_case(key_types.front(), "INTEGER")) table.key_column = -1;
  std::sort(keys.begin(), keys.end());
  std::string query = "SELECT * FROM " + quote_identifier(table.name);
  for (std::size_t i = 0; i < keys.size(); ++i) query += (i == 0 ? " ORDER BY " : ", ") + quote_identifier(keys[i].second);
  if (sqlite3_prepare_v2(table.db, query.c_str(), -1, &table.rows, nullptr) != SQLITE_OK) {
    problem = "layer " + quote_text(table.name) + " of '" + file_name + "' cannot be read: " + sqlite3_errmsg(table.db);
    return false;
  }
  for (int i = 0; i < sqlite3_column_count(table.rows); ++i) {
    const char* name = sqlite3_column_name(table.rows, i);
    table.column_names.emplace_back(name == nullptr ? "" : name);
  }
  return true;
}

int fail(gpkg_input& input, std::string column, std::string what) {
  input.problem = {input.row_line, std::move(column), std::move(what)};
  return read_bad_csv_row;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string quote_identifier(const std::string& name) {
  std::string quoted(1, '"');
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

std::string open_gpkg_input(gpkg_input& input, const std::string& file_name, const std::string& layer) {
  input.table.reset(new gpkg_table);
  gpkg_table& table = *input.table;
  // A name that begins with "file:" is a file's name here, never a URI.
  const std::string path = file_name.starts_with("file:") ? "./" + file_name : file_name;
  if (sqlite3_open_v2(path.c_str(), &table.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return "cannot open GeoPackage '" + file_name + "': " + sqlite3_errmsg(table.db);
  std::vector<std::string> layers;
  std::string problem;
  if (!list_layers(table, file_name, layers, problem) || !choose_layer(table, file_name, layer, layers, problem) ||
      !prepare_rows(table, file_name, problem))
    return problem;
  return {};
}

namespace {

template <typename Record>
int read_gpkg_row(gpkg_input& input, Record& record) {
  gpkg_table& table = *input.table;
  if (!table.planned) {
    input.row_line = 0;
    column_problem problem;
    const column_map no_map;
    if (!plan_columns(table.column_names, input.columns != nullptr ? *input.columns : no_map, table.plan, problem,
                      input.fields))
      return fail(input, problem.column,
                  problem.column.empty() ? "layer " + quote_text(table.name) + " " + problem.what : problem.what);
    table.planned = true;
  }
  const int step = sqlite3_step(table.rows);
  if (step == SQLITE_DONE) return read_end_of_input;
  if (step != SQLITE_ROW) {
    input.row_line = 0;
    return fail(input, "", "cannot read layer " + quote_text(table.name) + ": " + sqlite3_errmsg(table.db));
  }
  ++table.rows_read;
  input.row_line = table.rows_read;
  if (table.key_column >= 0 && sqlite3_column_type(table.rows, table.key_column) == SQLITE_INTEGER &&
      sqlite3_column_int64(table.rows, table.key_column) >= 0)
    input.row_line = static_cast<std::uint64_t>(sqlite3_column_int64(table.rows, table.key_column));
  for (std::size_t i = 0; i < table.plan.count; ++i) {
    const field_column& field = table.plan.fields[i];
    const int column = static_cast<int>(field.column);
    std::string what;
    bool stored = false;
    switch (sqlite3_column_type(table.rows, column)) {
      case SQLITE_INTEGER:
        stored = store_integer_value(sqlite3_column_int64(table.rows, column), field, record, what);
        break;
      case SQLITE_FLOAT:
        stored = store_real_value(sqlite3_column_double(table.rows, column), field, record, what);
        break;
      case SQLITE_TEXT: {
        const std::string text = column_text(table.rows, column);
        stored = store_text_value(trimmed(text), field, text_rules{}, record, what);
        break;
      }
      case SQLITE_NULL: stored = store_missing_value(field, record, what); break;
      default: what = "a BLOB, not a number"; break;
    }
    if (!stored) return fail(input, show_text(table.column_names[field.column]), std::move(what));
  }
  return read_success;
}

}  // namespace

int read_gpkg_record(gpkg_input& input, reach_record& record) { return read_gpkg_row(input, record); }

int read_gpkg_record(gpkg_input& input, reservoir_row& record) { return read_gpkg_row(input, record); }

}  // namespace reachrate
