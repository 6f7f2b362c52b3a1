/*
 * Reads the records of a GeoPackage layer through SQLite, one row at a time or in key ranges on
 * several connections. open_gpkg_input opens the file, settles the layer and prepares a statement
 * over its rows in primary-key order; read_gpkg_record steps that statement, planning the columns
 * at the first call. Once a row has been read that way, start_gpkg_ranges can open further
 * connections, cut_gpkg_range then hands out spans of the keys that follow, and read_gpkg_range
 * reads one span on one connection. They share the gpkg_table owned by the input, with its column
 * plan, its place in the keys and its SQLite handles.
 */
#include "gpkg/gpkg_input.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "columns/field_value.h"
#include "csv/csv_input.h"
#include "editing/read_record.h"

namespace reachrate {

struct gpkg_table {
  sqlite3* db = nullptr;
  sqlite3_stmt* rows = nullptr;
  std::string name;
  // In the order of the row statement's result columns, so a planned field's column number indexes
  // both this list and the values of a row.
  std::vector<std::string> column_names;
  int key_column = -1;  // the one integer primary key, whose value numbers a row
  std::string key_name;
  // Set once the plan is made. The range readers use the plan without making one, so
  // start_gpkg_ranges refuses a table where this is still false.
  bool planned = false;
  column_plan plan;
  // Rows stepped by the main statement. It numbers a row whose key cannot, and a count of 0 tells
  // start_gpkg_ranges that there is no row to start after.
  std::uint64_t rows_read = 0;
  // How the file was opened, for the connections of the ranges.
  std::string open_name;
  int open_flags = 0;
  bool as_it_stands = false;
  // The ranges: the least key not cut yet, the query of the next one, and
  // one connection a thread.
  std::int64_t next_key = 0;
  // A flag of its own, because next_key has no value past INT64_MAX with which to say that the
  // keys are used up.
  bool keys_over = false;
  sqlite3_stmt* next_key_query = nullptr;
  struct range_reader {
    sqlite3* db = nullptr;
    sqlite3_stmt* rows = nullptr;
  };
  // Indexed by the reader number passed to read_gpkg_range; start_gpkg_ranges leaves it either
  // complete or empty.
  std::vector<range_reader> readers;

  // Statements go before their connection: sqlite3_close refuses a connection that still has an
  // unfinalized statement and would leave it open. Both calls do nothing on null, so a table whose
  // opening failed halfway is destroyed the same way.
  ~gpkg_table() {
    for (range_reader& reader : readers) {
      sqlite3_finalize(reader.rows);
      sqlite3_close(reader.db);
    }
    sqlite3_finalize(next_key_query);
    sqlite3_finalize(rows);
    sqlite3_close(db);
  }
};

void gpkg_table_deleter::operator()(gpkg_table* table) const { delete table; }

namespace {

// Finalizes its statement on whichever return leaves the scope. Copying is deleted because two
// copies would finalize one handle twice.
struct statement {
  sqlite3_stmt* handle = nullptr;
  statement() = default;
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  ~statement() { sqlite3_finalize(handle); }
};

// SQL NULL becomes an empty string. The text is fetched before its length, since fetching may
// convert the value and sqlite3_column_bytes then counts the bytes of the converted text.
std::string column_text(sqlite3_stmt* rows, int column) {
  const unsigned char* text = sqlite3_column_text(rows, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text),
                                                        static_cast<std::size_t>(sqlite3_column_bytes(rows, column)));
}

// Another connection's write holds the file for longer than the open waits.
bool held_by_another(const gpkg_table& table) {
  // This is the code of the latest call on the connection, so it has to be asked before another
  // call replaces it.
  const int code = sqlite3_errcode(table.db);
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

std::string locked_problem(const std::string& file_name) {
  return "'" + file_name + "' is locked by another program: try again once it is done";
}

// what, then SQLite's reason; or that another program holds the file.
std::string sqlite_problem(const gpkg_table& table, const std::string& file_name, const std::string& what) {
  return held_by_another(table) ? locked_problem(file_name) : what + sqlite3_errmsg(table.db);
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
  // sqlite3_open_v2 does not yet read the file's content, so a file that is no database, or one
  // that is locked, is first noticed here.
  const int prepared = sqlite3_prepare_v2(table.db,
                                          "SELECT table_name FROM gpkg_contents"
                                          " WHERE data_type IN ('features', 'attributes') ORDER BY table_name",
                                          -1, &layer_list.handle, nullptr);
  if (prepared != SQLITE_OK) {
    // SQLite gives the general SQLITE_ERROR for a query on a table that does not exist; other
    // codes keep SQLite's own message.
    problem = sqlite3_errcode(table.db) == SQLITE_ERROR
                  ? "'" + file_name + "' is not a GeoPackage: it has no gpkg_contents table"
                  : sqlite_problem(table, file_name, "'" + file_name + "' is not a GeoPackage: ");
    return false;
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(layer_list.handle)) == SQLITE_ROW) layers.push_back(column_text(layer_list.handle, 0));
  if (step != SQLITE_DONE) {
    problem = sqlite_problem(table, file_name, "cannot read the layers of '" + file_name + "': ");
    return false;
  }
  return true;
}

bool choose_layer(gpkg_table& table, const std::string& file_name, const std::string& layer,
                  const std::vector<std::string>& layers, std::string& problem) {
  // Without a requested name the choice must be unambiguous: one layer is taken, none or several
  // is a problem.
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
  // Runs to effect only if no exact match was found. With layers \"Reach\" and \"reach\" listed, a
  // request for \"reach\" gets the second, while \"REACH\" gets the first in the list.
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
  // The table's name is a bound value here, so it needs no quoting; as an identifier in the row
  // query below it does.
  if (sqlite3_prepare_v2(table.db, "SELECT name, pk, type FROM pragma_table_info(?1) ORDER BY cid", -1,
                         &columns.handle, nullptr) != SQLITE_OK ||
      sqlite3_bind_text(columns.handle, 1, table.name.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
    problem = sqlite_problem(table, file_name, "cannot read the columns of layer " + quote_text(table.name) + ": ");
    return false;
  }
  std::vector<std::pair<int, std::string>> keys;  // place in the key, column name
  std::vector<std::string> key_types;
  int column = 0;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(columns.handle)) == SQLITE_ROW) {
    const int key = sqlite3_column_int(columns.handle, 1);
    // pk is 0 for a column outside the primary key, otherwise the column's place in the key
    // counted from 1.
    if (key > 0) {
      keys.emplace_back(key, column_text(columns.handle, 0));
      key_types.push_back(column_text(columns.handle, 2));
      table.key_column = column;
    }
    ++column;
  }
  if (step != SQLITE_DONE || column == 0) {
    problem = step != SQLITE_DONE
                  ? sqlite_problem(table, file_name, "layer " + quote_text(table.name) + " of '" + file_name +
                                                         "' cannot be read: ")
                  : "layer " + quote_text(table.name) + " of '" + file_name +
                        "' is listed in gpkg_contents but is not in the file";
    return false;
  }
  // Only a single key column declared INTEGER can number rows and be cut into ranges. The size is
  // tested first, since key_types is empty for a table without a key.
  if (keys.size() != 1 || !equal_ignoring_case(key_types.front(), "INTEGER")) table.key_column = -1;
  // The columns arrived in table order, but the ordering must follow the key. For PRIMARY KEY (b,
  // a) on columns a, b the pairs are (2, a), (1, b) and sort into ORDER BY b, a.
  std::sort(keys.begin(), keys.end());
  if (table.key_column >= 0) table.key_name = keys.front().second;
  std::string query = "SELECT * FROM " + quote_identifier(table.name);
  for (std::size_t i = 0; i < keys.size(); ++i) query += (i == 0 ? " ORDER BY " : ", ") + quote_identifier(keys[i].second);
  if (sqlite3_prepare_v2(table.db, query.c_str(), -1, &table.rows, nullptr) != SQLITE_OK) {
    problem = sqlite_problem(table, file_name,
                             "layer " + quote_text(table.name) + " of '" + file_name + "' cannot be read: ");
    return false;
  }
  for (int i = 0; i < sqlite3_column_count(table.rows); ++i) {
    const char* name = sqlite3_column_name(table.rows, i);
    table.column_names.emplace_back(name == nullptr ? "" : name);
  }
  return true;
}

// A file in WAL mode is read through the shared-memory file beside it,
// which SQLite cannot make where the folder takes no new file. Without a
// write-ahead log beside it (none is left once its last writer has closed
// the file), the file itself holds every change: it is then read as it
// stands, without locks.
bool may_read_as_it_stands(const gpkg_table& table, const std::string& path) {
  const int code = sqlite3_errcode(table.db);
  // Other failures, such as a lock or a file that is no database, would not be cured by opening
  // the file another way.
  if (code != SQLITE_READONLY && code != SQLITE_CANTOPEN) return false;
  struct stat log {};
  // No log or an empty one permits it. If stat fails for a reason other than ENOENT a log may
  // exist, and the answer is no.
  return ::stat((path + "-wal").c_str(), &log) != 0 ? errno == ENOENT : log.st_size == 0;
}

// The SQLite URI of a file's name, for its parameters.
std::string file_uri(const std::string& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    // Unsigned, so that a byte above 127 gives a valid index into hex. Escaping keeps '?', '#' and
    // '%' in a name from being taken as URI syntax: \"a b?.gpkg\" becomes \"file:a%20b%3F.gpkg\".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += hex[byte >> 4];
      uri += hex[byte & 15];
    }
  }
  return uri;
}

// Takes the line from input.row_line, so a caller whose problem belongs to no row sets that to 0
// first. The status is the one for a bad CSV row, which lets callers handle both kinds of input
// alike.
int fail(gpkg_input& input, std::string column, std::string what) {
  input.problem = {input.row_line, std::move(column), std::move(what)};
  return read_bad_csv_row;
}

// Removes spaces and tabs alone; the result is a view into the caller's text and lives no longer
// than it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Doubles a quote inside the name, as SQL requires: a\"b becomes \"a\"\"b\". Identifiers cannot be
// bound as parameters, so the queries here build them in through this function.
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
  // Replaces a table from an earlier open, whose destructor closes its connections.
  input.table.reset(new gpkg_table);
  gpkg_table& table = *input.table;
  // A name that begins with "file:" is a file's name here, never a URI.
  const std::string path = file_name.starts_with("file:") ? "./" + file_name : file_name;
  table.open_name = path;
  table.open_flags = SQLITE_OPEN_READONLY;
  // SQLite usually sets the handle even when opening fails; the message is read from it, and the
  // table's destructor closes it.
  if (sqlite3_open_v2(path.c_str(), &table.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return "cannot open GeoPackage '" + file_name + "': " + sqlite3_errmsg(table.db);
  // Another program's write may hold the file for a moment.
  sqlite3_busy_timeout(table.db, gpkg_busy_milliseconds);
  std::vector<std::string> layers;
  std::string problem;
  if (!list_layers(table, file_name, layers, problem) && may_read_as_it_stands(table, path)) {
    // Closing succeeds because list_layers has already finalized its statement by the time it
    // returns.
    sqlite3_close(table.db);
    table.db = nullptr;
    table.open_name = file_uri(path) + "?immutable=1";
    table.open_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    table.as_it_stands = true;
    if (sqlite3_open_v2(table.open_name.c_str(), &table.db, table.open_flags, nullptr) != SQLITE_OK)
      return "cannot open GeoPackage '" + file_name + "': " + sqlite3_errmsg(table.db);
    // The first attempt may have listed some layers before it failed, and its problem would
    // otherwise stop the opening below.
    layers.clear();
    problem.clear();
    (void)list_layers(table, file_name, layers, problem);
  }
  // Evaluated left to right and stopped at the first failure, so problem holds the reason of the
  // step that failed and prepare_rows runs with a chosen layer.
  if (!problem.empty() || !choose_layer(table, file_name, layer, layers, problem) ||
      !prepare_rows(table, file_name, problem))
    return problem;
  // The rows are read once, in key order: a small cache of pages keeps the
  // memory within bounds, and costs the reading nothing.
  (void)sqlite3_exec(table.db, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
  return {};
}

namespace {

// The planned fields of the row rows stands at into record; false, with the
// column's name and what is wrong, for a bad value. The texts of a failure
// are made only then.
template <typename Record>
bool store_row(sqlite3_stmt* rows, const gpkg_table& table, Record& record, std::string& column, std::string& what) {
  for (std::size_t i = 0; i < table.plan.count; ++i) {
    const field_column& field = table.plan.fields[i];
    const int at = static_cast<int>(field.column);
    bool stored = false;
    // SQLite types each value, not the column, so one column may hold integers in some rows and
    // text in others. The type is asked before the value is fetched, because fetching it as text
    // may convert it.
    switch (sqlite3_column_type(rows, at)) {
      case SQLITE_INTEGER: stored = store_integer_value(sqlite3_column_int64(rows, at), field, record, what); break;
      case SQLITE_FLOAT: stored = store_real_value(sqlite3_column_double(rows, at), field, record, what); break;
      case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_column_text(rows, at);
        const std::string_view value(text == nullptr ? "" : reinterpret_cast<const char*>(text),
                                     text == nullptr ? 0 : static_cast<std::size_t>(sqlite3_column_bytes(rows, at)));
        stored = store_text_value(trimmed(value), field, text_rules{}, record, what);
        break;
      }
      case SQLITE_NULL: stored = store_missing_value(field, record, what); break;
      default: what = "a BLOB, not a number"; break;
    }
    if (!stored) {
      column = show_text(table.column_names[field.column]);
      return false;
    }
  }
  return true;
}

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
  // The caller must stop here: a further sqlite3_step would restart the finished statement from
  // its first row.
  if (step == SQLITE_DONE) return read_end_of_input;
  if (step != SQLITE_ROW) {
    // A failed step has no current row, so the line is cleared rather than left at the previous
    // row's number.
    input.row_line = 0;
    return fail(input, "", held_by_another(table)
                               ? "cannot read layer " + quote_text(table.name) + ": the file is locked by another "
                                                                                "program: try again once it is done"
                               : "cannot read layer " + quote_text(table.name) + ": " + sqlite3_errmsg(table.db));
  }
  ++table.rows_read;
  input.row_line = table.rows_read;
  // The key replaces the count when it is a non-negative integer: the third row read is reported
  // as 17 if its key is 17, but as 3 if its key is -4, which would wrap in the unsigned line
  // number.
  if (table.key_column >= 0 && sqlite3_column_type(table.rows, table.key_column) == SQLITE_INTEGER &&
      sqlite3_column_int64(table.rows, table.key_column) >= 0)
    input.row_line = static_cast<std::uint64_t>(sqlite3_column_int64(table.rows, table.key_column));
  std::string column, what;
  if (!store_row(table.rows, table, record, column, what)) return fail(input, std::move(column), std::move(what));
  return read_success;
}

}  // namespace

int read_gpkg_record(gpkg_input& input, reach_record& record) { return read_gpkg_row(input, record); }

int read_gpkg_record(gpkg_input& input, reservoir_row& record) { return read_gpkg_row(input, record); }

namespace {

bool run_statement(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A connection of the ranges, its read lock taken at once and kept in its
// transaction to the end, its statement of one range prepared.
bool open_range_reader(const gpkg_table& table, gpkg_table::range_reader& reader) {
  // SQLITE_OPEN_NOMUTEX leaves out the connection's own locking, so two threads must not use one
  // reader at the same time. On failure the handles stay in reader for the caller to release.
  if (sqlite3_open_v2(table.open_name.c_str(), &reader.db, table.open_flags | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK)
    return false;
  sqlite3_busy_timeout(reader.db, gpkg_busy_milliseconds);
  // Each range is read once, in key order: the pages need not stay.
  const std::string key = quote_identifier(table.key_name);
  const std::string query = "SELECT * FROM " + quote_identifier(table.name) + " WHERE " + key +
                            " BETWEEN ?1 AND ?2 ORDER BY " + key;
  // BEGIN alone takes no lock in SQLite; the first read does. This statement makes that read, and
  // finalizing it afterwards leaves the transaction, and with it the lock, in place.
  sqlite3_stmt* lock = nullptr;
  const bool locked = run_statement(reader.db, "PRAGMA cache_size = -256") && run_statement(reader.db, "BEGIN") &&
                      sqlite3_prepare_v2(reader.db, ("SELECT 1 FROM " + quote_identifier(table.name) + " LIMIT 1").c_str(),
                                         -1, &lock, nullptr) == SQLITE_OK &&
                      sqlite3_step(lock) != SQLITE_BUSY && sqlite3_errcode(reader.db) != SQLITE_BUSY;
  sqlite3_finalize(lock);
  // The plan made for the main statement is applied to this one by column number, so a different
  // number of columns is refused.
  return locked && sqlite3_prepare_v2(reader.db, query.c_str(), -1, &reader.rows, nullptr) == SQLITE_OK &&
         sqlite3_column_count(reader.rows) == static_cast<int>(table.column_names.size());
}

}  // namespace

// Returning false leaves the main statement on its row, so reading can go on with
// read_gpkg_record. The ranges begin after that row, which must therefore have been read already.
bool start_gpkg_ranges(gpkg_input& input, int readers) {
  gpkg_table& table = *input.table;
  if (table.key_column < 0 || !table.planned || table.rows_read == 0 || readers < 1) return false;
  const std::int64_t last_key = sqlite3_column_int64(table.rows, table.key_column);
  // The keys ascend, so a non-negative one here means that those still to come fit the unsigned
  // line numbers. A statement that has run out of rows has no integer here and is refused too.
  if (last_key < 0 || sqlite3_column_type(table.rows, table.key_column) != SQLITE_INTEGER) return false;
  if (!table.as_it_stands) {
    // The main connection holds its read lock while its statement of the
    // rows is under way; a file in WAL mode lets a writer commit beside it.
    sqlite3_stmt* mode = nullptr;
    // True only if the mode could be read and is not WAL. In the other modes the main connection's
    // read lock keeps writers from committing, so the new connections see the same rows as the
    // main one.
    bool rollback = sqlite3_prepare_v2(table.db, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
                    sqlite3_step(mode) == SQLITE_ROW;
    if (rollback) {
      const unsigned char* text = sqlite3_column_text(mode, 0);
      rollback = text != nullptr && !equal_ignoring_case(reinterpret_cast<const char*>(text), "wal");
    }
    sqlite3_finalize(mode);
    if (!rollback) return false;
  }
  const std::string key = quote_identifier(table.key_name);
  // Asks for the least existing key from a bound on, so a gap in the keys costs one lookup instead
  // of a series of empty ranges.
  if (sqlite3_prepare_v2(table.db,
                         ("SELECT min(" + key + ") FROM " + quote_identifier(table.name) + " WHERE " + key + " >= ?1")
                             .c_str(),
                         -1, &table.next_key_query, nullptr) != SQLITE_OK)
    return false;
  // New entries have null handles, so the clean-up below may go over readers that were not
  // reached.
  table.readers.resize(static_cast<std::size_t>(readers));
  for (gpkg_table::range_reader& reader : table.readers) {
    if (open_range_reader(table, reader)) continue;
    for (gpkg_table::range_reader& opened : table.readers) {
      sqlite3_finalize(opened.rows);
      sqlite3_close(opened.db);
    }
    // Dropping the entries, and nulling the query below, keeps the table's destructor from
    // releasing the same handles again.
    table.readers.clear();
    sqlite3_finalize(table.next_key_query);
    table.next_key_query = nullptr;
    return false;
  }
  table.next_key = last_key + 1;
  table.keys_over = last_key == INT64_MAX;
  return true;
}

// Ranges come in ascending order without overlap. rows, at least 1, is a span of key values and so
// an upper bound on the rows: with next_key 101, the next existing key 500 and rows 1000, the
// range is 500 to 1499 and next_key becomes 1500. The cutting state is changed without a lock, so
// one thread at a time may call this.
bool cut_gpkg_range(gpkg_input& input, std::size_t rows, gpkg_key_range& range) {
  gpkg_table& table = *input.table;
  if (table.keys_over) return false;
  sqlite3_stmt* query = table.next_key_query;
  // SQLite rejects a binding on a statement that has been stepped and not reset.
  sqlite3_reset(query);
  sqlite3_bind_int64(query, 1, table.next_key);
  const int step = sqlite3_step(query);
  // min() over no rows still returns one row, holding NULL.
  if (step == SQLITE_ROW && sqlite3_column_type(query, 0) == SQLITE_NULL) {
    table.keys_over = true;  // no key left
    return false;
  }
  if (step != SQLITE_ROW) {
    // The range that reads the rest meets the failure, and tells it.
    range = {table.next_key, INT64_MAX};
    table.keys_over = true;
    return true;
  }
  const std::int64_t first = sqlite3_column_int64(query, 0);
  const auto span = static_cast<std::int64_t>(rows);
  range.first = first;
  // Compared by subtraction because first + span could overflow; near the top the range simply
  // ends at INT64_MAX.
  range.last = first > INT64_MAX - span ? INT64_MAX : first + span - 1;
  table.keys_over = range.last == INT64_MAX;
  table.next_key = table.keys_over ? INT64_MAX : range.last + 1;
  return true;
}

// Appends to records and lines without clearing them, one line number per record; on a failure the
// rows before it stay appended. Different readers may run at once, since the shared table is not
// changed here. A range without rows is a success: the end of the keys is told by cut_gpkg_range.
int read_gpkg_range(const gpkg_input& input, int reader, const gpkg_key_range& range,
                    std::vector<reach_record>& records, std::vector<std::uint64_t>& lines, row_problem& problem) {
  const gpkg_table& table = *input.table;
  const gpkg_table::range_reader& connection = table.readers[static_cast<std::size_t>(reader)];
  sqlite3_stmt* rows = connection.rows;
  sqlite3_reset(rows);
  sqlite3_bind_int64(rows, 1, range.first);
  sqlite3_bind_int64(rows, 2, range.last);
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(rows)) == SQLITE_ROW) {
    const auto line = static_cast<std::uint64_t>(sqlite3_column_int64(rows, table.key_column));
    // Made anew for each row, so nothing carries over from the row before.
    reach_record record;
    std::string column, what;
    if (!store_row(rows, table, record, column, what)) {
      problem = {line, std::move(column), std::move(what)};
      // Ends the unfinished query; the transaction opened with the connection goes on holding the
      // read lock for later ranges.
      sqlite3_reset(rows);
      return read_bad_csv_row;
    }
    records.push_back(record);
    lines.push_back(line);
  }
  if (step == SQLITE_DONE) return read_success;
  const int code = sqlite3_errcode(connection.db);
  problem = {0, "", code == SQLITE_BUSY || code == SQLITE_LOCKED
                        ? "cannot read layer " + quote_text(table.name) +
                              ": the file is locked by another program: try again once it is done"
                        : "cannot read layer " + quote_text(table.name) + ": " + sqlite3_errmsg(connection.db)};
  sqlite3_reset(rows);
  return read_bad_csv_row;
}

}  // namespace reachrate
