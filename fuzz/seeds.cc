// Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from
// the program's own writers, so that every seed is a file the program itself
// would make.  Built with the fuzz targets as fuzz_seeds; run it as
//   build-fuzz/fuzz/fuzz_seeds fuzz/corpus
// and commit what changed.
#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include "client/transport.h"
#include "fuzz/fuzz_support.h"

namespace {

// Makes the seeds in one pass: catalogues built by an outside command, copies of the store's data
// and index files, literal texts, and packed request blocks. The store seeds come from sending
// requests through the client and then copying the file from the host directory, so each shows the
// state left by the requests before it, and moving a step changes the seeds after it. Everything
// is written through one helper that reads out_dir, which main therefore sets first.
std::string out_dir;

void put(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string dir = out_dir + "/" + target;
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

std::string host_bytes(const std::string& relative) {
  std::ifstream in(fuzzing::world().host + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Ids depend on the count. Up to 26 records get a single letter, so 3 gives A, B and C; above that
// the record's number follows a cycling letter, so record 27 is B27 and record 399 is J399. The
// number keeps ids distinct once the letters repeat, and the keys then do not arrive in sorted
// order.
void add_workstations(int count) {
  client::connection_type = 1;
  std::vector<uint8_t> record(static_cast<size_t>(dict::record_length(dict::kWorkstation)), 0);
  for (int i = 0; i < count; ++i) {
    // The buffer is reused, so it is cleared to keep the previous request's contents out of this
    // record.
    std::fill(record.begin(), record.end(), 0);
    char id[9];
    std::snprintf(id, sizeof id, "%c%d", 'A' + i % 26, i);
    dict::set_field_text(record.data(), 128, count <= 26 ? std::string(1, 'A' + i) : id);
    client::record_request(5, dict::kWorkstation, record.data());
  }
  fuzzing::guarded([] {});
}

void catalogue_seeds(const char* dvctx) {
  const std::string src = fuzzing::world().host + "/seed.txt";
  const std::string ctx = fuzzing::world().host + "/seed.ctx";
  const char* sources[] = {
      "1\tFirst text\n2\tA text longer than thirty bytes, read in two parts\n"
      "3630\tYes\n3631\tNo\n4000\tLast\n",
      "1\tApplication text\n19\tHelp line one\\nline two\n514\t%s: %s\n",
  };
  int n = 0;
  for (const char* text : sources) {
    std::ofstream(src, std::ios::binary) << text;
    const std::string cmd = std::string(dvctx) + " build " + src + " " + ctx;
    if (system(cmd.c_str()) != 0) abort();
    // Both rounds use the same seed.txt and seed.ctx, so the result must be copied out before the
    // next round. The names become built1 and built2.
    put("catalog", "built" + std::to_string(++n), host_bytes("seed.ctx"));
  }
}

void block_seed(const std::string& name, int16_t op, int16_t file, int16_t key,
                const char* argument, const void* data, int32_t length) {
  std::vector<uint8_t> block(proto::kBlockSize, 0);
  uint8_t arg[proto::kKeyValueSize] = {};
  // The copy stops one byte short of the zeroed array, so a long argument is cut but still ends in
  // a zero.
  if (argument) std::strncpy(reinterpret_cast<char*>(arg), argument, sizeof arg - 1);
  proto::in_server = 0;
  proto::pack_block(op, 0, file, key, arg, data, length, block.data());
  // Only as many bytes as the block says it holds; the target fills the rest.
  const size_t used =
      std::min<size_t>(proto::kBlockSize, static_cast<size_t>(proto::block_get32(block.data(), 0)));
  // The length is read back from the start of the packed block and capped at kBlockSize, so the
  // copy cannot run past the buffer.
  put("dispatch", name, std::string(reinterpret_cast<char*>(block.data()), used));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTDIR DVCTX\n");
    return 64;
  }
  out_dir = argv[1];
  catalogue_seeds(argv[2]);

  fuzzing::fresh_data_set();
  put("records", "empty", host_bytes("data/workstat.dat"));
  put("index", "empty", host_bytes("data/workstat.x01"));
  add_workstations(3);
  put("index", "three", host_bytes("data/workstat.x01"));
  client::connection_type = 1;
  std::vector<uint8_t> record(static_cast<size_t>(dict::record_length(dict::kWorkstation)), 0);
  uint8_t key[proto::kKeyValueSize] = {'B'};
  // The removal below takes no key: it acts on the current record, which this fetch sets to B. The
  // file copied afterwards therefore has A and C live and B deleted.
  client::fetch_by_key(dict::kWorkstation, 1, key, record.data());
  client::remove_current_record(dict::kWorkstation);
  fuzzing::guarded([] {});
  put("records", "three_one_deleted", host_bytes("data/workstat.dat"));
  // Starts again from an empty set, so that the index holds only the 400 new ids and not A and C
  // as well.
  fuzzing::fresh_data_set();
  add_workstations(400);  // two levels
  put("index", "two_levels", host_bytes("data/workstat.x01"));

  put("profile", "plain",
      "[Settings]\r\nConfirmLevel=NEVER\r\nPath=C:\\PORT\r\n\r\n[Other]\r\nk=v\r\n");
  // Unlike the plain seed, this one has bare line feeds, spaces around names, a second equals sign
  // inside a value, a line without a key and one without an equals sign.
  put("profile", "odd",
      "; comment\n[ spaced ]\nkey = value with = sign\n[empty]\n=novalue\nnoequals\n");

  put("host_options", "setup",
      "--ui=batch\n--yes\n/data=Z:\\SRV\\DATA\\:DEMO\ndir=C:\\PORT\nwid=WS1\n");
  put("host_options", "drives",
      "--drive=X:/tmp\n--drive=X:\n--codepage=850\n--screen=800x600\n--\n--x");
  put("host_options", "paths",
      "--windir=C:\\WINDOWS\n--program-dir=Y:\\\n--transcript=\n--script=s");

  put("connection", "plain", "D:\\DATA:DEMO");
  put("connection", "slash_local", "D:\\DATA\\:DEMO:LOCAL");
  put("connection", "relative", "DATA\\:DEMO");
  put("connection", "two_parts", "D:\\:DATA\\:DEMO");

  std::vector<uint8_t> ws(static_cast<size_t>(dict::record_length(dict::kWorkstation)), 0);
  dict::set_field_text(ws.data(), 128, "SEED");
  block_seed("add", 5, dict::kWorkstation, 0, nullptr, ws.data(), static_cast<int32_t>(ws.size()));
  block_seed("first", 1, dict::kWorkstation, 1, nullptr, nullptr, 0);
  block_seed("find", 9, dict::kWorkstation, 1, "A", nullptr, 0);
  block_seed("read_next", 8, dict::kControl, 0, nullptr, nullptr, 0);
  block_seed("sequence", 13, 0, 0, nullptr, nullptr, 0);
  block_seed("use_counters", 14, 0, 0, nullptr, nullptr, 0);
  block_seed("read_file", 22, 0, 0, "sort.lst", nullptr, 0);
  const char text[] = "seed text";
  // sizeof counts the closing zero, so 10 bytes are packed for the 9 characters.
  block_seed("write_file", 27, 0, 0, "sub\\seed.txt", text, sizeof text);
  block_seed("delete_file", 28, 0, 0, "seed.txt", nullptr, 0);
  // The new name travels as the data part; 8 is its 7 characters and the closing zero.
  block_seed("rename_file", 36, 0, 0, "seed.txt", "new.txt", 8);
  block_seed("count", 26, dict::kWorkstation, 0, nullptr, nullptr, 0);
  return 0;
}
