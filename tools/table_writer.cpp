/*
 * Builds GeoPackage and dBase files from tables held in memory, each file afresh. write_gpkg opens
 * one transaction, creates the bookkeeping tables, hands each layer to write_layer and commits
 * only if all of them succeed. write_dbf adds the fields first and then fills the records cell by
 * cell. Both report through a problem text, empty on success, which the SQLite helpers fill when
 * they return false.
 */
#include "table_writer.h"

#include <shapefil.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace reachrate::tables {
namespace {

// A quote inside an SQL identifier is doubled: a"b becomes "a""b".
std::string quoted(const std::string& name) {
  std::string text(1, '"');
  for (const char c : name) {
    text += c;
    if (c == '"') text += '"';
  }
  return text + '"';
}

// A GeoPackage geometry: the header (magic, version, little-endian flag,
// srs_id -1) and a two-point line in well-known binary.
std::string line_geometry(double x) {
  // An initializer list rather than a literal, because the zero byte would end a C string.
  std::string blob = {'G', 'P', 0, 1};
  const auto add = [&](const void* p, std::size_t n) { blob.append(static_cast<const char*>(p), n); };
  const std::int32_t srs = -1;
  // Numbers are copied as they lie in memory, which agrees with the little-endian flags only on a
  // little-endian machine. The whole blob is 49 bytes: 8 of header, 9 before the points and 32 of
  // coordinates.
  add(&srs, 4);
  const std::uint8_t order = 1;
  const std::uint32_t type = 2;
  const std::uint32_t points = 2;
  add(&order, 1);
  add(&type, 4);
  add(&points, 4);
  for (const double value : {x, 0.0, x + 1000.0, 500.0}) add(&value, 8);
  return blob;
}

// Runs one or more statements and stops at the first that fails. SQLite allocates the message, so
// it is copied into problem before being freed.
bool run_sql(sqlite3* db, const std::string& sql, std::string& problem) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  problem = message != nullptr ? message : "SQL failed";
  sqlite3_free(message);
  return false;
}

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so the cell need not
// outlive the call; a null cell leaves the switch for the last line.
bool bind_cell(sqlite3_stmt* statement, int index, const cell& value) {
  switch (value.type) {
    case cell::kind::integer: return sqlite3_bind_int64(statement, index, value.integer) == SQLITE_OK;
    case cell::kind::real: return sqlite3_bind_double(statement, index, value.real) == SQLITE_OK;
    case cell::kind::text:
      return sqlite3_bind_text(statement, index, value.text.c_str(), static_cast<int>(value.text.size()),
                               SQLITE_TRANSIENT) == SQLITE_OK;
    case cell::kind::null: break;
  }
  return sqlite3_bind_null(statement, index) == SQLITE_OK;
}

// Must run before any layer, since write_layer inserts into gpkg_contents and
// gpkg_geometry_columns. Feature layers and their geometries name the spatial reference -1 entered
// here.
constexpr const char* gpkg_tables =
    "PRAGMA application_id = 1196444487;"  // 'GPKG'
    "PRAGMA user_version = 10300;"
    "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY,"
    " organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL,"
    " description TEXT);"
    "INSERT INTO gpkg_spatial_ref_sys VALUES ('Undefined Cartesian SRS', -1, 'NONE', -1, 'undefined', NULL),"
    " ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined', NULL),"
    " ('WGS 84 geodetic', 4326, 'EPSG', 4326, 'GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\","
    "6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]', NULL);"
    "CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL,"
    " identifier TEXT UNIQUE, description TEXT DEFAULT '', last_change DATETIME NOT NULL,"
    " min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER,"
    " CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));"
    "CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,"
    " geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL,"
    " CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name),"
    " CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),"
    " CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys (srs_id));";

// Creates the table, lists it in gpkg_contents, describes its geometry if it has one, then inserts
// the rows. It relies on the caller's transaction: after false, what was already inserted is left
// for the caller to drop. Each path finalizes its statements, which sqlite3_close needs in order
// to close the database.
bool write_layer(sqlite3* db, const gpkg_layer& layer, std::string& problem) {
  // One non-empty list of text keys switches the whole layer; the list in use, text_fids or fids,
  // must then have an entry for each row.
  const bool text_key = !layer.text_fids.empty();
  std::string create =
      "CREATE TABLE " + quoted(layer.name) + (text_key ? " (fid TEXT PRIMARY KEY NOT NULL" : " (fid INTEGER PRIMARY KEY NOT NULL");
  if (layer.features) create += ", geom LINESTRING";
  // Names are quoted but types go in as they stand, and column_types must be as long as
  // column_names.
  for (std::size_t i = 0; i < layer.column_names.size(); ++i)
    create += ", " + quoted(layer.column_names[i]) + " " + layer.column_types[i];
  create += ")";
  if (!run_sql(db, create, problem)) return false;
  sqlite3_stmt* contents = nullptr;
  // The && chain stops at the first failing call, and finalizing a null statement does nothing. ?1
  // serves as both table name and identifier; an attribute table gets a null srs_id.
  const bool listed =
      sqlite3_prepare_v2(db,
                         "INSERT INTO gpkg_contents (table_name, data_type, identifier, last_change, srs_id)"
                         " VALUES (?1, ?2, ?1, '2026-12-01T00:00:00.000Z', ?3)",
                         -1, &contents, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(contents, 1, layer.name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_bind_text(contents, 2, layer.features ? "features" : "attributes", -1, SQLITE_STATIC) == SQLITE_OK &&
      (layer.features ? sqlite3_bind_int(contents, 3, -1) : sqlite3_bind_null(contents, 3)) == SQLITE_OK &&
      sqlite3_step(contents) == SQLITE_DONE;
  sqlite3_finalize(contents);
  if (!listed) {
    problem = sqlite3_errmsg(db);
    return false;
  }
  if (layer.features) {
    sqlite3_stmt* geometry = nullptr;
    const bool described =
        sqlite3_prepare_v2(db, "INSERT INTO gpkg_geometry_columns VALUES (?1, 'geom', 'LINESTRING', -1, 0, 0)", -1,
                           &geometry, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(geometry, 1, layer.name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(geometry) == SQLITE_DONE;
    sqlite3_finalize(geometry);
    if (!described) {
      problem = sqlite3_errmsg(db);
      return false;
    }
  }
  std::string insert = "INSERT INTO " + quoted(layer.name) + " VALUES (?";
  // The fid has its own placeholder above, so a feature layer with two columns gets four: fid,
  // geom and the two.
  const std::size_t values = layer.column_names.size() + (layer.features ? 1 : 0);
  for (std::size_t i = 0; i < values; ++i) insert += ", ?";
  insert += ")";
  sqlite3_stmt* row = nullptr;
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &row, nullptr) != SQLITE_OK) {
    problem = sqlite3_errmsg(db);
    return false;
  }
  for (std::size_t r = 0; r < layer.rows.size(); ++r) {
    // A statement that has been stepped must be reset before it takes new bindings; on the first
    // row this does nothing.
    sqlite3_reset(row);
    bool bound = (text_key ? sqlite3_bind_text(row, 1, layer.text_fids[r].c_str(), -1, SQLITE_TRANSIENT)
                           : sqlite3_bind_int64(row, 1, layer.fids[r])) == SQLITE_OK;
    int index = 2;
    // Each row's line starts 1000 further along x: row 2, counted from 0, runs from (2000, 0) to
    // (3000, 500).
    const std::string geometry = line_geometry(static_cast<double>(r) * 1000.0);
    if (layer.features)
      bound = bound && sqlite3_bind_blob(row, index++, geometry.data(), static_cast<int>(geometry.size()),
                                         SQLITE_TRANSIENT) == SQLITE_OK;
    // Cells follow the order of column_names, one for each column: a reset keeps old bindings, so
    // a short row would repeat values of the row before.
    for (const cell& value : layer.rows[r]) bound = bound && bind_cell(row, index++, value);
    if (!bound || sqlite3_step(row) != SQLITE_DONE) {
      problem = sqlite3_errmsg(db);
      sqlite3_finalize(row);
      return false;
    }
  }
  sqlite3_finalize(row);
  return true;
}

}  // namespace

cell null_cell() { return {}; }
// The values follow the order of cell's members: type, integer, real, text.
cell integer_cell(std::int64_t value) { return {cell::kind::integer, value, 0, {}}; }
cell real_cell(double value) { return {cell::kind::real, 0, value, {}}; }
cell text_cell(std::string value) { return {cell::kind::text, 0, 0, std::move(value)}; }

std::string write_gpkg(const std::string& path, const std::vector<gpkg_layer>& layers) {
  // The old file has to go first, because the CREATE TABLE statements fail on tables that already
  // exist.
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  std::string problem;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    problem = sqlite3_errmsg(db);
  } else if (run_sql(db, "BEGIN", problem) && run_sql(db, gpkg_tables, problem)) {
    bool written = true;
    // After a failure the remaining layers are skipped, so problem keeps the first message.
    for (const gpkg_layer& layer : layers) written = written && write_layer(db, layer, problem);
    if (written) run_sql(db, "COMMIT", problem);
  }
  // Closing with the transaction still open rolls it back, so a failed layer leaves none of the
  // tables behind. A handle from a failed open needs closing too.
  sqlite3_close(db);
  return problem;
}

std::string write_dbf(const std::string& path, const dbf_table& table) {
  std::remove(path.c_str());
  DBFHandle handle = DBFCreate(path.c_str());
  if (handle == nullptr) return "cannot create " + path;
  // The year is counted from 1900.
  DBFSetLastModifiedDate(handle, 126, 12, 1);
  std::string problem;
  for (const dbf_field& field : table.fields)
    if (DBFAddNativeFieldType(handle, field.name.c_str(), field.type, field.width, field.decimals) < 0)
      problem = "cannot add field " + field.name;
  // A field that could not be added leaves problem set, so no record is written; a failed cell
  // stops the loop after its record.
  for (std::size_t r = 0; r < table.records.size() && problem.empty(); ++r) {
    const int record = static_cast<int>(r);
    // Cells match fields by position, so a record must not hold more cells than there are fields.
    for (std::size_t f = 0; f < table.records[r].size(); ++f) {
      const cell& value = table.records[r][f];
      const int field = static_cast<int>(f);
      bool written = false;
      switch (value.type) {
        case cell::kind::null: written = DBFWriteNULLAttribute(handle, record, field) != 0; break;
        case cell::kind::integer:
          // shapelib takes an int here, so integer cells must fit in one, while bind_cell keeps
          // all 64 bits.
          written = DBFWriteIntegerAttribute(handle, record, field, static_cast<int>(value.integer)) != 0;
          break;
        case cell::kind::real: written = DBFWriteDoubleAttribute(handle, record, field, value.real) != 0; break;
        case cell::kind::text: {
          // As it stands, in any field: the number texts of the tests.
          std::string text = value.text;
          // Padded or cut to the field's exact width: in a field of 10, "12.5" gets six spaces and
          // a text of 12 loses its last two characters.
          text.resize(static_cast<std::size_t>(table.fields[f].width), ' ');
          written = DBFWriteAttributeDirectly(handle, record, field, text.data()) != 0;
          break;
        }
      }
      if (!written) problem = "cannot write record " + std::to_string(r + 1);
    }
    // Marked after its cells, because a record exists only once something has been written to it.
    if (r < table.deleted.size() && table.deleted[r]) DBFMarkRecordDeleted(handle, record, 1);
  }
  // Closing writes out the last record and the header, so it is done after a problem too; the
  // incomplete file stays on disk.
  DBFClose(handle);
  return problem;
}

}  // namespace reachrate::tables
