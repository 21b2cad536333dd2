// Store operations through the client calls, beside SQLite doing the same
// work on the same rows, in one run.
//
// Two shapes of record file: WORKSTATION (one unique 9-byte key) and USERS
// (a unique 9-byte key and a 12-byte second key on the user's name, which
// takes one of 100 names, so every name has many duplicates: records / 100
// of each, and an add always adds a name that is there already).  Each shape is
// built at 1,000, 100,000 and 1,000,000 records, once per run, through the
// same client calls an application uses (record_request op 5), in a
// shuffled order of keys.  SQLite gets one table with one column per field,
// a unique index on the key-1 column and, for USERS, an index on the name;
// every operation is one prepared statement in autocommit, synchronous=OFF,
// once with journal_mode=WAL and once with the rollback journal (DELETE).
//
// Benchmarks are named engine/shape/operation/records, the engine being
// store, wal or rollback.  Operations: find (by key 1), add, rewrite (find
// and rewrite one field of that record), delete (find and delete), walkkey
// (one step in key-1 order), walkkey2 (USERS: one step in name order) and
// walkrec (one step in record order).  Adds and deletes are undone untimed,
// so every file keeps its size.  Store benchmarks also report the platform
// calls per operation ("calls") and the least number the locking protocol
// needs ("floor", from the index depth).
//
// contention/{store,wal}/procs:P runs P processes for a fixed time against
// one WORKSTATION file of 100,000 records, each alternating an add of a new
// key with a find of a random one; it reports the operations per second of
// all processes together and the 50th and 99th percentile latencies.
//
// With TRAVKIT_CHECK_DESCENT=1 every descent to a key value is compared
// with the way it was made before (store/index.h) and the counts are printed
// at the end.
//
// The data lies in a temporary directory under $TMPDIR (or /var/tmp),
// removed at the end of the run.  scripts/bench.sh runs this program and
// prints the table with the ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "client/ops.h"
#include "client/transport.h"
#include "common/context.h"
#include "dict/dictionary.h"
#include "dict/keys.h"
#include "host/dos.h"
#include "host/faults.h"
#include "host/mapped_io.h"
#include "proto/block.h"
#include "proto/position.h"
#include "store/errors.h"
#include "store/index.h"
#include "store/records.h"
#include "ui/msgbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using Record = std::array<uint8_t, store::kMaxRecordLength>;

constexpr int kNames = 100;            // distinct USERS names: many duplicates on key 2
constexpr int kUsersName = 56;         // USERS field of key 2
constexpr int kWorkstationPath = 141;  // a WORKSTATION field that no key holds
constexpr int kUsersDepartment = 57;   // a USERS field that no key holds

struct Shape {
  const char* name;
  int file;
  int key_field;      // field of key 1
  int rewrite_field;  // field changed by the rewrite
};
constexpr Shape kWs{"ws", dict::kWorkstation, 128, kWorkstationPath};
constexpr Shape kUsers{"users", dict::kUsers, 55, kUsersDepartment};

// ---- Records ----

// Key of record number n (even numbers are in the files, odd ones are free).
std::string id_of(char prefix, uint32_t n) {
  char id[32];
  std::snprintf(id, sizeof id, "%c%07u", prefix, n % 10000000u);
  return id;
}

// A displayed record of the shape, every field filled, key 1 = id.
void make_record(const Shape& shape, const std::string& id, uint32_t n, uint8_t* record) {
  std::memset(record, 0, store::kMaxRecordLength);
  for (int16_t f : dict::file_fields(shape.file)) {
    const char type = dict::field_type(f);
    const int length = dict::field_length(f);
    if (type == dict::kTypeText || type == dict::kTypeName) {
      if (length == 2) {
        dict::set_field_text(record, f, (n + f) % 2 ? "Y" : "N");
      } else {
        char text[32];
        std::snprintf(text, sizeof text, "F%d V%u", f, (n * 7919u + f) % 100000u);
        dict::set_field_text(record, f, text);
      }
    } else if (type == dict::kTypeDate) {
      dict::set_field_date(record, f,
                           dict::Date{1 + static_cast<int>(n % 28), 1 + static_cast<int>(n % 12),
                                      1990 + static_cast<int>(n % 30)});
    } else {
      dict::set_field_integer(record, f, (n + f) % (length == 1 ? 100 : 30000));
    }
  }
  dict::set_field_text(record, shape.key_field, id);
  if (shape.file == dict::kUsers) {
    char name[32];
    // Key numbers n / 2 run through 0, 1, 2, ... (the files hold the even n,
    // adds take the odd ones), and 37 is prime to 100: every name has the
    // same share of the files, and every add's name is among them.
    std::snprintf(name, sizeof name, "SURNAME%02u, GIVEN", (n / 2 * 37u) % kNames);
    dict::set_field_text(record, kUsersName, name);
  }
}

// ---- SQLite beside the store ----

void check_sqlite(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    abort();
  }
}

std::string column_of(int field) {
  std::string name = "c";
  return name += std::to_string(field);
}

bool is_text(int field) {
  const char t = dict::field_type(field);
  return t == dict::kTypeText || t == dict::kTypeName;
}

int64_t date_number(const uint8_t* record, int field) {
  const dict::Date d = dict::field_date(record, field);
  return static_cast<int64_t>(d.year) * 10000 + d.month * 100 + d.day;
}

struct Sql {
  sqlite3* db = nullptr;
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* remove = nullptr;
  sqlite3_stmt* walk_key = nullptr;
  sqlite3_stmt* walk_key2 = nullptr;
  sqlite3_stmt* walk_record = nullptr;
};

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  check_sqlite(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), db, sql.c_str());
  return s;
}

void exec(sqlite3* db, const std::string& sql) {
  check_sqlite(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

// Binds every field of the record to parameters first.. in field order.
void bind_record(sqlite3_stmt* s, int file, const uint8_t* record, int first = 1) {
  int i = first;
  for (int16_t f : dict::file_fields(file)) {
    if (is_text(f)) {
      const std::string_view t = dict::field_text(record, f);
      sqlite3_bind_text(s, i++, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
    } else if (dict::field_type(f) == dict::kTypeDate) {
      sqlite3_bind_int64(s, i++, date_number(record, f));
    } else {
      sqlite3_bind_int64(s, i++, dict::field_integer(record, f));
    }
  }
}

// Reads the row into a record image, as the store hands one to its caller.
void read_row(sqlite3_stmt* s, int file, uint8_t* record) {
  int i = 0;
  for (int16_t f : dict::file_fields(file)) {
    if (is_text(f)) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      dict::set_field_text(record, f, t != nullptr ? t : "");
    } else if (dict::field_type(f) == dict::kTypeDate) {
      const int64_t v = sqlite3_column_int64(s, i);
      dict::set_field_date(record, f,
                           dict::Date{static_cast<int>(v % 100), static_cast<int>(v / 100 % 100),
                                      static_cast<int>(v / 10000)});
    } else {
      dict::set_field_integer(record, f, sqlite3_column_int64(s, i));
    }
    ++i;
  }
}

void open_sql(Sql& q, const std::string& path, const Shape& shape, bool wal, bool create) {
  check_sqlite(sqlite3_open(path.c_str(), &q.db), q.db, "open");
  // The busy timeout first: switching to WAL takes a lock that another
  // process of a contention run may hold.
  sqlite3_busy_timeout(q.db, 60000);
  exec(q.db, std::string("PRAGMA journal_mode=") + (wal ? "WAL" : "DELETE"));
  exec(q.db, "PRAGMA synchronous=OFF");
  const auto fields = dict::file_fields(shape.file);
  std::string columns, params;
  for (int16_t f : fields) {
    if (!columns.empty()) {
      columns += ", ";
      params += ", ";
    }
    columns += column_of(f) + (is_text(f) ? " TEXT" : " INTEGER");
    params += "?";
  }
  const std::string key = column_of(shape.key_field);
  if (create) {
    exec(q.db, "CREATE TABLE t (" + columns + ")");
    exec(q.db, "CREATE UNIQUE INDEX t_key1 ON t (" + key + ")");
    if (shape.file == dict::kUsers) {
      exec(q.db, "CREATE INDEX t_key2 ON t (" + column_of(kUsersName) + ")");
    }
  }
  q.find = prepare(q.db, "SELECT * FROM t WHERE " + key + " = ?");
  q.insert = prepare(q.db, "INSERT INTO t VALUES (" + params + ")");
  q.update = prepare(
      q.db, "UPDATE t SET " + column_of(shape.rewrite_field) + " = ? WHERE " + key + " = ?");
  q.remove = prepare(q.db, "DELETE FROM t WHERE " + key + " = ?");
  q.walk_key = prepare(q.db, "SELECT * FROM t ORDER BY " + key);
  if (shape.file == dict::kUsers) {
    q.walk_key2 = prepare(q.db, "SELECT * FROM t ORDER BY " + column_of(kUsersName));
  }
  q.walk_record = prepare(q.db, "SELECT * FROM t");
}

void close_sql(Sql& q) {
  for (sqlite3_stmt* s :
       {q.find, q.insert, q.update, q.remove, q.walk_key, q.walk_key2, q.walk_record})
    sqlite3_finalize(s);
  sqlite3_close(q.db);
  q = Sql{};
}

int run_statement(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc;
}

// ---- Data sets ----

const std::string& temp_dir() {
  static std::string dir = [] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr ? base : "/var/tmp") + "/store_bench.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    host::dos_map_drive('D', tmpl.c_str());
    return tmpl;
  }();
  return dir;
}

struct Dataset {
  const Shape* shape = nullptr;
  int32_t records = 0;
  std::string name;               // directory below the temporary one
  std::vector<uint32_t> numbers;  // key numbers present (even)
  Sql wal, rollback;
  uint32_t next_free = 1;  // odd key numbers handed to adds
  // The victims of the delete benchmark: key numbers in a shuffled order,
  // each taken once.  A delete is undone by adding the record again, and a
  // new entry goes in front of the equal key values already there, so a
  // record deleted once sits at the front of its name from then on; taking
  // only records never deleted before keeps every delete's scan what it is
  // in a file built in shuffled order, in every repetition.
  std::vector<uint32_t> victims;
  size_t next_victim = 0;
};

const Dataset* active = nullptr;

// Makes the data set's directory the data directory of the store.
void activate(const Dataset& d) {
  if (active == &d) return;
  for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
  char directory[68] = {};
  std::snprintf(directory, sizeof directory, "D:\\%s\\", d.name.c_str());
  common::set_context_field(8, directory);
  const int f = d.shape->file;
  proto::position_table.current_record[f] = 0;
  for (int k = 1; k <= proto::kKeysPerFile; ++k) {
    proto::key_position(f, k) = proto::KeyPosition{};
    std::memset(proto::saved_key_value(f, k), 0, proto::kKeyValueSize);
  }
  active = &d;
}

std::string host_dir(const Dataset& d) {
  return temp_dir() + "/" + d.name;
}

Dataset& dataset(const Shape& shape, int32_t records) {
  static std::map<std::pair<int, int32_t>, std::unique_ptr<Dataset>> built;
  auto& slot = built[{shape.file, records}];
  if (slot) return *slot;
  slot = std::make_unique<Dataset>();
  Dataset& d = *slot;
  d.shape = &shape;
  d.records = records;
  d.name = std::string(shape.name).substr(0, 2) + std::to_string(records);
  temp_dir();
  if (host::dos_mkdir(("D:\\" + d.name).c_str()) != 0) abort();
  activate(d);
  if (store::create_record_file(shape.file) != 0) abort();
  d.numbers.resize(static_cast<size_t>(records));
  for (int32_t i = 0; i < records; ++i) d.numbers[i] = 2u * static_cast<uint32_t>(i);
  std::shuffle(d.numbers.begin(), d.numbers.end(), std::mt19937(42));
  d.victims = d.numbers;
  std::shuffle(d.victims.begin(), d.victims.end(), std::mt19937(43));

  const auto t0 = Clock::now();
  Record record{};
  for (uint32_t n : d.numbers) {
    make_record(shape, id_of('K', n), n, record.data());
    if (client::record_request(5, shape.file, record.data()) != 0) abort();
  }
  const auto t1 = Clock::now();
  for (int wal = 0; wal < 2; ++wal) {
    Sql& q = wal ? d.wal : d.rollback;
    open_sql(q, host_dir(d) + (wal ? "/wal.db" : "/rollback.db"), shape, wal != 0, true);
    exec(q.db, "BEGIN");
    for (uint32_t n : d.numbers) {
      make_record(shape, id_of('K', n), n, record.data());
      bind_record(q.insert, shape.file, record.data());
      check_sqlite(run_statement(q.insert), q.db, "insert");
    }
    exec(q.db, "COMMIT");
  }
  std::fprintf(stderr, "built %s/%d: store %.1f s (through the client calls)\n", shape.name,
               records, std::chrono::duration<double>(t1 - t0).count());
  return d;
}

// ---- Counting the host calls ----

long host_calls() {
  return host::dos_host_calls();
}

// Levels of the key's index (1: the root is a leaf), read from the file.
int index_depth(const Dataset& d, int key) {
  char path[80];
  std::snprintf(path, sizeof path, "D:\\%s\\%.8s.X%02d", d.name.c_str(),
                dict::file_name(d.shape->file), key);
  const int h = host::dos_sopen(path, host::DOS_O_RDONLY | host::DOS_O_BINARY, host::DOS_SH_DENYNO);
  if (h < 0) return 0;
  std::array<uint8_t, store::kIndexPageSize> page{};
  host::dos_read(h, page.data(), store::kIndexHeaderSize);
  int32_t node = store::get_i32(page.data());
  int depth = 0;
  while (node != 0 && depth < 16) {
    ++depth;
    host::dos_seek(h, static_cast<long>(node) * store::kIndexPageSize, 0);
    host::dos_read(h, page.data(), page.size());
    if (store::get_i16(page.data() + store::kNodeKind) == 0) break;
    node = store::get_i32(page.data() + store::kNodeP0);
  }
  host::dos_close(h);
  return depth;
}

int key_count_of(const Shape& s) {
  return dict::key_count(s.file);
}

// True when the store's reads and writes of the data set's files are served
// from shared mappings (host/mapped_io.h): they then make no calls.
bool transfers_mapped() {
  const host::MappedIo mode = host::mapped_io();
  struct statfs fs {};
  if (mode == host::MappedIo::off || statfs(temp_dir().c_str(), &fs) != 0) return false;
  return mode == host::MappedIo::on ||
         host::mapped_io_coherent_file_system(static_cast<long>(fs.f_type));
}

// The least host calls of one operation under the locking protocol, for
// an index of depth d: an index operation locks its header, reads it, reads
// the nodes of its path and unlocks; an insert or delete also writes the busy
// flag, the leaf and the header; the record itself is read or written once.
// Every read or write counts t calls: 1, or 0 when the transfers are mapped.
double floor_calls(const std::string& op, const Dataset& d) {
  const int depth = index_depth(d, 1);
  const int keys = key_count_of(*d.shape);
  const double t = transfers_mapped() ? 0 : 1;
  // A find or a step by key: index lock and unlock, header, path; the record
  // (checked against the entry's key, without the record file's header lock).
  const double find = 2 + t * (1 + depth) + t;
  const double change = keys * (2 + t * (1 + depth) + t * 3);  // + busy, leaf, header writes
  const double data_header = 2 + 2 * t;  // lock, read, write, unlock of its header
  const double record_range = 2;         // rewrite and delete hold the record's own range
  if (op == "find") return find;
  if (op == "add") return data_header + t + change;
  // A rewrite holds the header lock from its index work to its write; it
  // reads the old record for its keys and writes the new one.
  if (op == "rewrite") return find + record_range + 2 + 2 * t;
  if (op == "delete") return find + record_range + data_header + 2 * t + change;
  if (op == "walkkey" || op == "walkkey2") return 2 + t * 2 + t;  // the leaf is the path
  return t;                                                       // walkrec: one read
}

// The next record of the delete benchmark; when every record has been
// deleted once (only the smallest files get there) the order starts again
// with a new shuffle.
uint32_t next_victim(Dataset& d) {
  if (d.next_victim == d.victims.size()) {
    std::shuffle(d.victims.begin(), d.victims.end(),
                 std::mt19937(static_cast<uint32_t>(d.next_victim)));
    d.next_victim = 0;
  }
  return d.victims[d.next_victim++];
}

// ---- The store's benchmarks ----

void store_bench(benchmark::State& state, const Shape* shape, std::string op, int32_t records) {
  Dataset& d = dataset(*shape, records);
  activate(d);
  const int file = shape->file;
  std::mt19937 rng(7);
  Record record{}, probe{};
  uint8_t key[proto::kKeyValueSize] = {};
  long calls = 0;
  int64_t ops = 0;
  auto build_probe = [&](uint32_t n) {
    make_record(*shape, id_of('K', n), n, probe.data());
    dict::build_key(file, 1, key, probe.data());
  };
  bool started = false;
  for (auto _ : state) {
    uint32_t n = d.numbers[rng() % d.numbers.size()];
    if (op == "delete") n = next_victim(d);
    long before = 0;
    Clock::time_point t0, t1;
    if (op == "find") {
      build_probe(n);
      before = host_calls();
      t0 = Clock::now();
      if (client::fetch_by_key(file, 1, key, record.data()) != 0) abort();
      t1 = Clock::now();
      calls += host_calls() - before;
    } else if (op == "add") {
      const uint32_t m = d.next_free;
      d.next_free += 2;
      make_record(*shape, id_of('K', m), m, record.data());
      before = host_calls();
      t0 = Clock::now();
      if (client::record_request(5, file, record.data()) != 0) abort();
      t1 = Clock::now();
      calls += host_calls() - before;
      if (client::remove_current_record(file) != 0) abort();
    } else if (op == "rewrite") {
      build_probe(n);
      before = host_calls();
      t0 = Clock::now();
      if (client::fetch_by_key(file, 1, key, record.data()) != 0) abort();
      dict::set_field_text(record.data(), shape->rewrite_field,
                           (rng() & 1) ? "C:\\OFFICE\\A\\" : "C:\\OFFICE\\B\\");
      if (client::record_request(6, file, record.data()) != 0) abort();
      t1 = Clock::now();
      calls += host_calls() - before;
    } else if (op == "delete") {
      build_probe(n);
      before = host_calls();
      t0 = Clock::now();
      if (client::fetch_by_key(file, 1, key, record.data()) != 0) abort();
      if (client::remove_current_record(file) != 0) abort();
      t1 = Clock::now();
      calls += host_calls() - before;
      make_record(*shape, id_of('K', n), n, record.data());
      if (client::record_request(5, file, record.data()) != 0) abort();
    } else {
      const int k = op == "walkkey2" ? 2 : 1;
      before = host_calls();
      t0 = Clock::now();
      int r;
      if (op == "walkrec") {
        r = client::record_request(8, file, record.data());
        if (r != 0) r = client::record_request(8, file, record.data());
      } else {
        r = client::fetch_step(started ? 3 : 1, file, k, record.data());
        if (r != 0) r = client::fetch_step(1, file, k, record.data());
      }
      t1 = Clock::now();
      calls += host_calls() - before;
      if (r != 0) abort();
      started = true;
    }
    ++ops;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["calls"] =
      static_cast<double>(calls) / static_cast<double>(std::max<int64_t>(ops, 1));
  state.counters["floor"] = floor_calls(op, d);
  state.counters["depth"] = index_depth(d, 1);
}

// ---- The floor: the protocol's host calls alone ----

// The host calls the locking protocol asks of one operation, made
// directly on the data set's files with nothing around them: the time no
// implementation of these formats and locks can beat on this machine.  The
// node read at each level is a real node (the root, then random nodes of the
// file); whatever is written is what was read at that place, so the files
// stay as they are.
void floor_bench(benchmark::State& state, const Shape* shape, std::string op, int32_t records) {
  Dataset& d = dataset(*shape, records);
  activate(d);
  for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
  active = nullptr;
  const int file = shape->file;
  const int length = dict::record_length(file);
  char path[80];
  std::snprintf(path, sizeof path, "D:\\%s\\%.8s.DAT", d.name.c_str(), dict::file_name(file));
  const unsigned rw = host::DOS_O_RDWR | host::DOS_O_BINARY;
  const int data = host::dos_sopen(path, rw, host::DOS_SH_DENYNO);
  std::vector<int> index;
  for (int k = 1; k <= dict::key_count(file); ++k) {
    std::snprintf(path, sizeof path, "D:\\%s\\%.8s.X%02d", d.name.c_str(), dict::file_name(file),
                  k);
    index.push_back(host::dos_sopen(path, rw, host::DOS_SH_DENYNO));
  }
  const int depth = index_depth(d, 1);
  std::array<uint8_t, store::kIndexPageSize> page{};
  std::array<uint8_t, store::kIndexHeaderSize> header{};
  Record record{};
  host::dos_read_at(index[0], header.data(), header.size(), 0);
  const int32_t nodes = store::get_i32(header.data() + 12);
  const int32_t root = store::get_i32(header.data());
  std::mt19937 rng(7);
  auto node_at = [&](int level) {
    return level == 0 ? root : 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(nodes - 1));
  };
  auto record_at = [&] {
    return store::record_offset(1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(records)),
                                length);
  };
  // One index operation: header lock, header read, the path, unlock;
  // a change also writes the busy flag, the leaf and the header.
  auto index_op = [&](int h, int levels, bool change) {
    host::dos_lock(h, 0, store::kIndexHeaderSize);
    host::dos_read_at(h, header.data(), header.size(), 0);
    if (change) host::dos_write_at(h, header.data(), header.size(), 0);
    long at = 0;
    for (int level = 0; level < levels; ++level) {
      at = static_cast<long>(node_at(level)) * store::kIndexPageSize;
      host::dos_read_at(h, page.data(), page.size(), at);
    }
    if (change) {
      host::dos_write_at(h, page.data(), page.size(), at);
      host::dos_write_at(h, header.data(), header.size(), 0);
    }
    host::dos_unlock(h, 0, store::kIndexHeaderSize);
  };
  long calls = 0;
  int64_t ops = 0;
  for (auto _ : state) {
    const long image_at = static_cast<long>(record_at());
    if (op == "add") host::dos_read_at(data, record.data(), length, image_at);
    const long before = host_calls();
    const auto t0 = Clock::now();
    if (op == "find" || op == "walkkey") {
      index_op(index[0], op == "find" ? depth : 1, false);
      host::dos_read_at(data, record.data(), length, static_cast<long>(record_at()));
    } else if (op == "walkrec") {
      host::dos_read_at(data, record.data(), length, static_cast<long>(record_at()));
    } else if (op == "add") {
      uint8_t head[store::kDataHeaderSize];
      host::dos_lock(data, 0, store::kDataHeaderSize);
      host::dos_read_at(data, head, sizeof head, 0);
      host::dos_write_at(data, record.data(), length, image_at);
      for (int h : index) index_op(h, depth, true);
      host::dos_write_at(data, head, sizeof head, 0);
      host::dos_unlock(data, 0, store::kDataHeaderSize);
    }
    const auto t1 = Clock::now();
    calls += host_calls() - before;
    ++ops;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["calls"] =
      static_cast<double>(calls) / static_cast<double>(std::max<int64_t>(ops, 1));
  for (int h : index) host::dos_close(h);
  host::dos_close(data);
}

// ---- SQLite's benchmarks ----

void sql_bench(benchmark::State& state, const Shape* shape, std::string op, int32_t records,
               bool wal) {
  Dataset& d = dataset(*shape, records);
  Sql& q = wal ? d.wal : d.rollback;
  const int file = shape->file;
  std::mt19937 rng(7);
  Record record{};
  sqlite3_stmt* walk = op == "walkkey"    ? q.walk_key
                       : op == "walkkey2" ? q.walk_key2
                                          : q.walk_record;
  for (auto _ : state) {
    const uint32_t n = d.numbers[rng() % d.numbers.size()];
    const std::string id = id_of('K', n);
    Clock::time_point t0, t1;
    if (op == "find") {
      t0 = Clock::now();
      sqlite3_bind_text(q.find, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      if (sqlite3_step(q.find) != SQLITE_ROW) abort();
      read_row(q.find, file, record.data());
      sqlite3_reset(q.find);
      t1 = Clock::now();
    } else if (op == "add") {
      const uint32_t m = d.next_free;
      d.next_free += 2;
      const std::string new_id = id_of('K', m);
      make_record(*shape, new_id, m, record.data());
      t0 = Clock::now();
      bind_record(q.insert, file, record.data());
      check_sqlite(run_statement(q.insert), q.db, "insert");
      t1 = Clock::now();
      sqlite3_bind_text(q.remove, 1, new_id.data(), static_cast<int>(new_id.size()), SQLITE_STATIC);
      check_sqlite(run_statement(q.remove), q.db, "delete");
    } else if (op == "rewrite") {
      const char* path = (rng() & 1) ? "C:\\OFFICE\\A\\" : "C:\\OFFICE\\B\\";
      t0 = Clock::now();
      sqlite3_bind_text(q.update, 1, path, -1, SQLITE_STATIC);
      sqlite3_bind_text(q.update, 2, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      check_sqlite(run_statement(q.update), q.db, "update");
      t1 = Clock::now();
    } else if (op == "delete") {
      t0 = Clock::now();
      sqlite3_bind_text(q.remove, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      check_sqlite(run_statement(q.remove), q.db, "delete");
      t1 = Clock::now();
      make_record(*shape, id, n, record.data());
      bind_record(q.insert, file, record.data());
      check_sqlite(run_statement(q.insert), q.db, "insert");
    } else {
      t0 = Clock::now();
      int rc = sqlite3_step(walk);
      if (rc == SQLITE_DONE) {
        sqlite3_reset(walk);
        rc = sqlite3_step(walk);
      }
      if (rc != SQLITE_ROW) abort();
      read_row(walk, file, record.data());
      t1 = Clock::now();
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  if (walk != nullptr) sqlite3_reset(walk);
}

// ---- Contention ----

enum class Engine { store, wal };

// The keys the processes of a contention run add: a letter per process
// ('A' to 'H', all below the data set's 'K' keys) and a sequence number.
// Every run starts from the same 100,000 records: what a run added is
// deleted again afterwards (untimed), so no run meets the keys of an earlier
// one and the files keep their size.
constexpr char kContentionFirst = 'A';

void contention_key(int process, uint32_t seq, char (&id)[32]) {
  std::snprintf(id, sizeof id, "%c%07u", kContentionFirst + process, seq % 10000000u);
}

// Deletes every record a contention run added, in the store and in the WAL
// database.
void undo_contention(Dataset& d) {
  activate(d);
  Record record{};
  for (;;) {
    if (client::fetch_step(1, kWs.file, 1, record.data()) != 0) abort();
    const std::string_view id = dict::field_text(record.data(), kWs.key_field);
    if (id.empty() || id[0] >= 'K') break;
    if (client::remove_current_record(kWs.file) != 0) abort();
  }
  exec(d.wal.db, "DELETE FROM t WHERE " + column_of(kWs.key_field) + " < 'K'");
}

void contention_bench(benchmark::State& state, Engine engine, int procs) {
  static_assert(kContentionFirst + 8 < 'K');
  Dataset& d = dataset(kWs, 100000);
  const double seconds = 2.0;
  const std::string lat_base = temp_dir() + "/lat";
  for (auto _ : state) {
    // The parent holds nothing open while the children work on the files.
    for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
    active = nullptr;
    const auto start = Clock::now() + std::chrono::milliseconds(300);
    std::vector<pid_t> pids;
    for (int p = 0; p < procs; ++p) {
      const pid_t pid = fork();
      if (pid == 0) {
        activate(d);
        Sql q;
        if (engine == Engine::wal) open_sql(q, host_dir(d) + "/wal.db", kWs, true, false);
        std::mt19937 rng(1000 + p);
        std::vector<uint32_t> latencies;
        latencies.reserve(1 << 20);
        Record record{}, probe{};
        uint8_t key[proto::kKeyValueSize] = {};
        uint32_t seq = 0;
        while (Clock::now() < start) usleep(100);
        const auto end = start + std::chrono::duration<double>(seconds);
        for (int64_t i = 0;; ++i) {
          const auto t0 = Clock::now();
          if (t0 >= end) break;
          if (i % 2 == 0) {
            char id[32];
            contention_key(p, seq++, id);
            make_record(kWs, id, seq, record.data());
            if (engine == Engine::store) {
              if (client::record_request(5, kWs.file, record.data()) != 0) _exit(3);
            } else {
              bind_record(q.insert, kWs.file, record.data());
              if (run_statement(q.insert) != SQLITE_DONE) _exit(3);
            }
          } else {
            const uint32_t n = d.numbers[rng() % d.numbers.size()];
            const std::string id = id_of('K', n);
            if (engine == Engine::store) {
              make_record(kWs, id, n, probe.data());
              dict::build_key(kWs.file, 1, key, probe.data());
              if (client::fetch_by_key(kWs.file, 1, key, record.data()) != 0) _exit(4);
            } else {
              sqlite3_bind_text(q.find, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
              if (sqlite3_step(q.find) != SQLITE_ROW) _exit(4);
              read_row(q.find, kWs.file, record.data());
              sqlite3_reset(q.find);
            }
          }
          latencies.push_back(static_cast<uint32_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()));
        }
        std::ofstream out(lat_base + std::to_string(p), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(latencies.data()),
                  static_cast<std::streamsize>(latencies.size() * sizeof(uint32_t)));
        out.close();
        if (engine == Engine::wal) close_sql(q);
        _exit(0);
      }
      pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    undo_contention(d);
    for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
    active = nullptr;
    if (!ok) {
      state.SkipWithError("a child failed");
      break;
    }
    std::vector<uint32_t> all;
    for (int p = 0; p < procs; ++p) {
      std::ifstream in(lat_base + std::to_string(p), std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
      const size_t n = bytes.size() / sizeof(uint32_t);
      const size_t at = all.size();
      all.resize(at + n);
      std::memcpy(all.data() + at, bytes.data(), n * sizeof(uint32_t));
    }
    std::sort(all.begin(), all.end());
    const auto pct = [&](double q) {
      return all.empty()
                 ? 0.0
                 : all[std::min(all.size() - 1, static_cast<size_t>(q * all.size()))] / 1000.0;
    };
    state.SetIterationTime(seconds);
    state.counters["ops_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
  }
}

int answer_box(ui::HWND, const char* text, const char*, unsigned) {
  std::fprintf(stderr, "message box: %s\n", text);
  return ui::IDRETRY;
}

void register_all() {
  const std::vector<int32_t> sizes = {1000, 100000, 1000000};
  for (const Shape* shape : {&kWs, &kUsers}) {
    std::vector<std::string> ops = {"find", "add", "rewrite", "delete", "walkkey", "walkrec"};
    if (shape->file == dict::kUsers) ops.insert(ops.begin() + 5, "walkkey2");
    for (int32_t n : sizes) {
      for (const std::string& op : ops) {
        const std::string tail = std::string(shape->name) + "/" + op + "/" + std::to_string(n);
        benchmark::RegisterBenchmark(("store/" + tail).c_str(), store_bench, shape, op, n)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("wal/" + tail).c_str(), sql_bench, shape, op, n, true)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("rollback/" + tail).c_str(), sql_bench, shape, op, n, false)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        if (op == "find" || op == "add" || op == "walkkey" || op == "walkrec") {
          benchmark::RegisterBenchmark(("floor/" + tail).c_str(), floor_bench, shape, op, n)
              ->UseManualTime()
              ->Unit(benchmark::kMicrosecond);
        }
      }
    }
  }
  for (int procs : {1, 2, 4, 8}) {
    benchmark::RegisterBenchmark(("contention/store/procs:" + std::to_string(procs)).c_str(),
                                 contention_bench, Engine::store, procs)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("contention/wal/procs:" + std::to_string(procs)).c_str(),
                                 contention_bench, Engine::wal, procs)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> context(common::kContextSize, 0);
  common::init_context(context.data());
  if (host::dos_map_drive('Y', TRAVKIT_BIN_DIR) == 0)
    catalog::load_catalogues("Y:\\DORVANE.CTX", nullptr, nullptr);
  ui::set_message_box_handler(&answer_box);
  proto::ensure_key_values();
  client::connection_type = 1;
  // TRAVKIT_CHECK_DESCENT=1: every descent of the run (the files' building
  // included) is also made the old way and compared; a check pass, not a
  // measured run.
  const char* check = getenv("TRAVKIT_CHECK_DESCENT");
  const bool checking = check != nullptr && check[0] == '1';
  store::set_descent_check(checking);
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (checking) {
    const store::DescentCheck c = store::descent_check_counts();
    std::printf("descent check: %ld descents compared with the old walk back, %ld differed\n",
                c.descents, c.differences);
    if (c.differences != 0) return 1;
  }
  for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
  const std::string cmd = "rm -rf '" + temp_dir() + "'";
  if (system(cmd.c_str()) != 0) return 1;
  return 0;
}
