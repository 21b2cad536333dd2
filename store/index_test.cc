// Tests of the index files: layout, search and stepping, insert and delete
// with their structural effects, damaged files, a randomised run against a
// model, and a second process changing the tree between two steps.
#include "store/index.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "host/mapped_io.h"
#include "store/index_check.h"
#include "store/index_fixture.h"
#include "store/locking.h"

namespace store {
namespace {

class IndexTest : public IndexFixture {
 public:
  // The checker's findings on the open file.
  std::vector<IndexFinding> check(bool unique, std::vector<IndexPair>* pairs = nullptr) {
    std::vector<IndexFinding> found;
    check_index_structure(handle_, IndexCheckOptions{"TEST.X01", kl_, unique},
                          collect_findings(found), pairs);
    for (const IndexFinding& f : found)
      ADD_FAILURE() << "node " << f.node << ": " << index_fault_name(f.fault) << " " << f.detail;
    return found;
  }
  int32_t free_stack_length() {
    int32_t count = 0;
    for (int32_t n = header().first_free; n != 0 && count < 100000; ++count)
      n = get_i32(node(n).data() + kNodeParent);
    return count;
  }
};

TEST_F(IndexTest, NewFileIsOneHeaderPage) {
  const struct {
    int kl;
    int capacity;
  } cases[] = {{2, 337}, {9, 155}, {12, 126}, {21, 81}, {25, 69}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kl);
    make_index(c.kl);
    EXPECT_EQ(file_length(), 2048);
    const IndexHeader h = header();
    EXPECT_EQ(h.root, 0);
    EXPECT_EQ(h.key_length, c.kl);
    EXPECT_EQ(h.capacity, c.capacity);
    EXPECT_EQ(h.first_free, 0);
    EXPECT_EQ(h.next_node, 1);
    EXPECT_EQ(h.busy, 0);
    EXPECT_EQ(h.first_leaf, 0);
    EXPECT_EQ(h.last_leaf, 0);
    const std::vector<uint8_t> page = bytes(0, 2048);
    EXPECT_TRUE(std::all_of(page.begin() + 26, page.end(), [](uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(create_index_file_at(path_, 1), -1);
  EXPECT_EQ(create_index_file_at(path_, 26), -1);
}

TEST_F(IndexTest, EmptyIndexAnswersNothing) {
  make_index(9);
  EXPECT_EQ(first_key(index_), 0);
  EXPECT_EQ(last_key(index_), 0);
  EXPECT_EQ(next_key(index_), 0);
  EXPECT_EQ(previous_key(index_), 0);
  EXPECT_EQ(search(5), 0);
  EXPECT_EQ(remove(5, 1), 0);
  EXPECT_EQ(file_length(), 2048);
}

TEST_F(IndexTest, FirstInsertMakesNodeOneRootAndOnlyLeaf) {
  make_index(9);
  ASSERT_EQ(insert(7, 70), 0);
  const IndexHeader h = header();
  EXPECT_EQ(h.root, 1);
  EXPECT_EQ(h.first_leaf, 1);
  EXPECT_EQ(h.last_leaf, 1);
  EXPECT_EQ(h.next_node, 2);
  EXPECT_EQ(h.busy, 0);
  EXPECT_EQ(position_.node, 1);
  EXPECT_EQ(position_.entry, 1);
  EXPECT_EQ(search(7), 70);
}

// Ascending appends divide the last leaf M - 1 / 1; the position taken by
// the last insert moves with its entry into the new leaf.
TEST_F(IndexTest, AscendingInsertsDivideTheLastLeafUnevenly) {
  make_index(9);
  for (int i = 1; i <= 156; ++i) ASSERT_EQ(insert(i, i), 0);
  const IndexHeader h = header();
  const std::vector<uint8_t> root = node(h.root);
  EXPECT_EQ(get_i16(root.data() + kNodeKind), 1);
  ASSERT_EQ(get_i16(root.data() + kNodeCount), 1);
  EXPECT_EQ(std::memcmp(node_entry(root.data(), 9, 1), key(155).data(), 9), 0);
  const std::vector<uint8_t> left = node(h.first_leaf);
  const std::vector<uint8_t> right = node(h.last_leaf);
  EXPECT_EQ(get_i16(left.data() + kNodeCount), 154);
  EXPECT_EQ(get_i16(right.data() + kNodeCount), 1);
  EXPECT_EQ(get_i32(right.data() + kNodeP0), 155);
  EXPECT_EQ(get_i32(left.data() + kNodeNext), h.last_leaf);
  EXPECT_EQ(get_i32(right.data() + kNodePrevious), h.first_leaf);
  EXPECT_EQ(position_.node, h.last_leaf);
  EXPECT_EQ(position_.entry, 1);
  EXPECT_EQ(previous_key(index_), 155);
  EXPECT_EQ(previous_key(index_), 154);
  EXPECT_EQ(next_key(index_), 155);
  EXPECT_EQ(next_key(index_), 156);
  EXPECT_EQ(next_key(index_), 0);
  EXPECT_TRUE(check(true).empty());
}

TEST_F(IndexTest, SecondInsertOfAUniqueKeyChangesNothing) {
  make_index(9);
  for (int i = 1; i <= 300; ++i) ASSERT_EQ(insert(i * 2, i), 0);
  const std::vector<uint8_t> before = bytes(0, file_length());
  EXPECT_EQ(insert(100, 999), -1);
  EXPECT_EQ(bytes(0, file_length()), before);
  EXPECT_EQ(insert(100, 999, false), 0);
  EXPECT_EQ(search(100), 999);  // the newer of two equal key values comes first
}

TEST_F(IndexTest, EndAndBeginningOfTheKeyOrder) {
  make_index(12);
  for (int i = 1; i <= 400; ++i) ASSERT_EQ(insert(i, i + 1000), 0);
  EXPECT_EQ(last_key(index_), 1400);
  EXPECT_EQ(next_key(index_), 0);
  EXPECT_EQ(next_key(index_), 0);
  EXPECT_EQ(previous_key(index_), 1400);
  EXPECT_EQ(first_key(index_), 1001);
  EXPECT_EQ(previous_key(index_), 0);
  EXPECT_EQ(previous_key(index_), 0);
  EXPECT_EQ(next_key(index_), 1001);
  std::vector<int32_t> back;
  for (int32_t r = last_key(index_); r != 0; r = previous_key(index_)) back.push_back(r);
  ASSERT_EQ(back.size(), 400u);
  EXPECT_TRUE(std::is_sorted(back.rbegin(), back.rend()));
}

TEST_F(IndexTest, SearchAnswersExactOrNextGreater) {
  make_index(9);
  for (int i = 1; i <= 500; ++i) ASSERT_EQ(insert(i * 10, i), 0);
  EXPECT_EQ(search(1230), 123);
  EXPECT_EQ(next_key(index_), 124);
  EXPECT_EQ(search(1235), -124);
  EXPECT_EQ(search(1), -1);
  // Beyond the last key: 0, the position is cleared and next starts anew.
  EXPECT_EQ(search(99999), 0);
  EXPECT_EQ(position_.node, 0);
  EXPECT_EQ(next_key(index_), 1);
  // A separator is found at index 0 of the leaf to its right.
  const IndexHeader h = header();
  const std::vector<uint8_t> root = node(h.root);
  const int32_t separator_record =
      get_i32(node(get_i32(node_entry(root.data(), 9, 1) + 9)).data() + kNodeP0);
  uint8_t sep[25] = {};
  std::memcpy(sep, node_entry(root.data(), 9, 1), 9);
  EXPECT_EQ(search_key(index_, sep), separator_record);
  EXPECT_EQ(position_.entry, 0);
  EXPECT_EQ(previous_key(index_), separator_record - 1);
}

// Equal key values spread over several leaves are all found from the first
// one, and each delete removes exactly the entry with its record number.
TEST_F(IndexTest, EqualKeysAreSteppedThroughAndDeletedOneByOne) {
  make_index(21);  // 81 entries a node
  std::map<int32_t, uint32_t> key_of;
  int32_t record = 1;
  for (int round = 0; round < 60; ++round)
    for (uint32_t k = 1; k <= 6; ++k) {
      ASSERT_EQ(insert(k * 100, record, false), 0);
      key_of[record++] = k * 100;
    }
  ASSERT_TRUE(check(false).empty());
  auto records_of = [&](uint32_t k) {
    std::set<int32_t> out;
    for (int32_t r = search(k); r > 0; r = step(next_key)) {
      if (key_of[r] != k) break;
      out.insert(r);
    }
    return out;
  };
  for (uint32_t k = 1; k <= 6; ++k) EXPECT_EQ(records_of(k * 100).size(), 60u);
  // Delete the records of key 300 in an order unrelated to their places.
  std::vector<int32_t> mine;
  for (auto& [r, k] : key_of)
    if (k == 300) mine.push_back(r);
  std::mt19937 rng(7);
  std::shuffle(mine.begin(), mine.end(), rng);
  std::set<int32_t> left(mine.begin(), mine.end());
  for (int32_t r : mine) {
    EXPECT_EQ(remove(300, 987654), 0);  // no such record: nothing happens
    ASSERT_EQ(remove(300, r), 0);
    left.erase(r);
    ASSERT_EQ(records_of(300), left);
  }
  EXPECT_LE(search(300), 0);
  EXPECT_EQ(records_of(200).size(), 60u);
  EXPECT_EQ(records_of(400).size(), 60u);
  EXPECT_TRUE(check(false).empty());
  // Every descent above was compared with the old walk back (the fixture
  // fails the test on a difference).
  EXPECT_GT(descent_check_counts().descents, descent_at_start_.descents + 300);
}

// Many equal key values over many leaves: an insert goes straight down to
// the first of them, as a new key value does, and a walk through them reads
// each leaf once, without the separators in the branches between two leaves
// that both hold the key value.
TEST_F(IndexTest, EqualKeyValuesCostNoWalkBackAndNoSeparatorReads) {
  make_index(21);  // 81 entries a node: 900 equal key values span 12 or more leaves
  int32_t record = 1;
  for (int round = 0; round < 900; ++round)
    for (uint32_t k = 1; k <= 3; ++k) ASSERT_EQ(insert(k * 100, record++, false), 0);
  set_descent_check(false);  // the check reads the old walk's nodes too
  // The index's own calls: a write through the mapping also sets the file's
  // time stamp once a clock tick, which falls inside one operation or another
  // as the clock goes.
  auto calls = [&](auto op) {
    const auto own = [] { return host::dos_host_calls() - host::mapped_stamp_calls(); };
    const long before = own();
    op();
    return own() - before;
  };
  const long fresh = calls([&] { ASSERT_EQ(insert(250, record++, false), 0); });
  const long equal = calls([&] { ASSERT_EQ(insert(200, record++, false), 0); });
  EXPECT_EQ(equal, fresh);
  // The last of the 901 key values 200 in key order is the first inserted
  // (record 2): the delete walks through all of them.
  const long leaves = 901 / 81 + 1;
  const long removed = calls([&] { ASSERT_EQ(remove(200, 2), 0); });
  EXPECT_LE(removed, fresh + leaves + 4);
  set_descent_check(true);
  EXPECT_TRUE(check(false).empty());
}

TEST_F(IndexTest, DeletingEveryKeyFreesEveryNodeForReuse) {
  make_index(9);
  for (int i = 1; i <= 2000; ++i) ASSERT_EQ(insert(i * 7 % 2003, i), 0);
  const int32_t nodes = header().next_node;
  ASSERT_GT(nodes, 14);
  for (int i = 1; i <= 2000; ++i) {
    ASSERT_EQ(remove(i * 7 % 2003, i), 0);
    if (i % 250 == 0) {
      ASSERT_TRUE(check(true).empty()) << i;
    }
  }
  IndexHeader h = header();
  EXPECT_EQ(h.root, 0);
  EXPECT_EQ(h.first_leaf, 0);
  EXPECT_EQ(h.last_leaf, 0);
  EXPECT_EQ(free_stack_length(), nodes - 1);
  EXPECT_EQ(first_key(index_), 0);
  EXPECT_EQ(next_key(index_), 0);
  for (int i = 1; i <= 2000; ++i) ASSERT_EQ(insert(i, i), 0);
  h = header();
  EXPECT_EQ(h.next_node, nodes);
  EXPECT_EQ(file_length(), nodes * 2048L);
  EXPECT_TRUE(check(true).empty());
  EXPECT_EQ(walk().size(), 2000u);
}

// Deleting a separator puts the leftmost key value of its right subtree in
// its place and leaves the position just before the deleted key value.
TEST_F(IndexTest, DeletingASeparator) {
  make_index(9);
  // Leaves of 154 and 85 entries behind the separator 155.
  for (int i = 1; i <= 240; ++i) ASSERT_EQ(insert(i, i), 0);
  ASSERT_EQ(remove(155, 155), 0);
  const IndexHeader h = header();
  const std::vector<uint8_t> root = node(h.root);
  EXPECT_EQ(std::memcmp(node_entry(root.data(), 9, 1), key(156).data(), 9), 0);
  EXPECT_EQ(get_i32(node(h.last_leaf).data() + kNodeP0), 156);
  EXPECT_EQ(next_key(index_), 156);
  EXPECT_EQ(search(155), -156);
  EXPECT_TRUE(check(true).empty());
  std::vector<int32_t> all = walk();
  EXPECT_EQ(all.size(), 239u);
  EXPECT_EQ(std::count(all.begin(), all.end(), 155), 0);
  // With the right leaf at half its capacity, the next delete of the
  // separator rotates entries over from the left leaf.
  for (int i = 157; i <= 163; ++i) ASSERT_EQ(remove(i, i), 0);
  ASSERT_EQ(remove(156, 156), 0);
  EXPECT_TRUE(check(true).empty());
  EXPECT_EQ(walk().size(), 231u);
}

// Damaged files end in the damaged-file error (or busy), never in a hang or
// an access outside the node buffer.
TEST_F(IndexTest, DamagedFilesAreReportedNotTrusted) {
  struct Case {
    const char* what;
    void (*damage)(IndexTest&);
    int code;
  };
  const Case cases[] = {
      {"count above capacity",
       [](IndexTest& t) { t.patch_i16(long{t.header().root} * 2048 + kNodeCount, 400); }, -107},
      {"key length 40", [](IndexTest& t) { t.patch_i16(4, 40); }, -107},
      {"key length 1", [](IndexTest& t) { t.patch_i16(4, 1); }, -107},
      {"capacity differs", [](IndexTest& t) { t.patch_i16(6, 200); }, -107},
      {"root beyond the file", [](IndexTest& t) { t.patch_i32(0, 999); }, -107},
      {"next node beyond the file", [](IndexTest& t) { t.patch_i32(12, 999); }, -107},
      {"child beyond the file",
       [](IndexTest& t) {
         t.patch_i32(long{t.header().root} * 2048 + kNodeP0, t.header().next_node);
       },
       -107},
      {"child is the header page",
       [](IndexTest& t) { t.patch_i32(long{t.header().root} * 2048 + kNodeP0, 0); }, -107},
      {"node its own parent",
       [](IndexTest& t) {
         t.patch_i32(long{t.header().root} * 2048 + kNodeParent, t.header().root);
       },
       -107},
      {"branch points up",
       [](IndexTest& t) {
         const int32_t root = t.header().root;
         const int32_t child = get_i32(t.node(root).data() + kNodeP0);
         // The child becomes a branch whose only child is the root.
         t.patch_i16(long{child} * 2048 + kNodeKind, 1);
         t.patch_i32(long{child} * 2048 + kNodeP0, root);
       },
       -107},
      {"kind 7", [](IndexTest& t) { t.patch_i16(long{t.header().root} * 2048 + kNodeKind, 7); },
       -107},
      {"busy", [](IndexTest& t) { t.patch_i16(16, 1); }, -111},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_index(9);
    for (int i = 1; i <= 400; ++i) ASSERT_EQ(insert(i * 3, i), 0);
    c.damage(*this);
    EXPECT_EQ(fatal_code([&] { search(300); }), c.code);
    EXPECT_EQ(fatal_code([&] { insert(301, 9999); }), c.code);
    if (c.code == -111) {
      EXPECT_NE(last_box().find("WORKSTAT"), std::string::npos) << last_box();
    }
  }
}

// An update that stops half-way leaves the busy flag on disk: every later
// operation is refused with -111 naming the file.
TEST_F(IndexTest, InterruptedUpdateLeavesTheFileBusy) {
  make_index(9);
  for (int i = 1; i <= 400; ++i) ASSERT_EQ(insert(i, i), 0);
  EXPECT_EQ(header().busy, 0);
  patch_i16(long{header().last_leaf} * 2048 + kNodeKind, 7);
  EXPECT_EQ(fatal_code([&] { insert(1000, 1000); }), -107);
  EXPECT_EQ(header().busy, 1);
  EXPECT_EQ(fatal_code([&] { search(5); }), -111);
  EXPECT_NE(last_box().find("WORKSTAT"), std::string::npos) << last_box();
  EXPECT_EQ(fatal_code([&] { remove(5, 5); }), -111);
}

// A leaf whose next pointer names itself, or an earlier leaf, would make a
// walk endless.
TEST_F(IndexTest, LeafChainLoopsEndTheWalk) {
  for (int back : {0, 1}) {
    make_index(9);
    for (int i = 1; i <= 600; ++i) ASSERT_EQ(insert(i, i), 0);
    const int32_t first = header().first_leaf;
    const int32_t second = get_i32(node(first).data() + kNodeNext);
    const int32_t third = get_i32(node(second).data() + kNodeNext);
    // second -> second, or third -> first with first's previous naming third.
    if (back == 0) {
      patch_i32(long{second} * 2048 + kNodeNext, second);
    } else {
      patch_i32(long{third} * 2048 + kNodeNext, first);
      patch_i32(long{first} * 2048 + kNodePrevious, third);
    }
    EXPECT_EQ(fatal_code([&] { walk(); }), -107) << back;
  }
}

// Random damage to header and node fields, and random bytes: every
// operation either works or ends in the damaged-file error, the checker
// always returns, and no walk goes on for ever.
TEST_F(IndexTest, RandomDamageIsReportedNotTrusted) {
  make_index(9);
  for (int i = 1; i <= 1500; ++i) ASSERT_EQ(insert(i * 37 % 1511, i), 0);
  for (int i = 1; i <= 1500; i += 4) ASSERT_EQ(remove(i * 37 % 1511, i), 0);
  const std::vector<uint8_t> pristine = bytes(0, file_length());
  const int32_t nodes = header().next_node;
  const long bound = long{nodes} * 156;  // more steps than any leaf chain can hold
  std::mt19937 rng(99);
  const int fields[] = {kNodeKind,  kNodeParent, kNodePrevious, kNodeNext,
                        kNodeCount, kNodeP0,     22 + 9};
  const int32_t values[] = {0, 1, -1, 2, 400, 0x7fff, nodes - 1, nodes, nodes + 3, 155, 156};
  int fatal = 0;
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(host::dos_chsize(handle_, static_cast<long>(pristine.size())), 0);
    patch(0, pristine.data(), static_cast<long>(pristine.size()));
    for (unsigned d = 0; d <= rng() % 3; ++d) {
      const int32_t v = values[rng() % std::size(values)];
      if (rng() % 4 == 0) {
        const long at = static_cast<long>(rng() % 26 / 2 * 2);
        patch_i32(at, v);
      } else if (rng() % 3 != 0) {
        const long at = long{static_cast<int32_t>(1 + rng() % (nodes - 1))} * 2048 +
                        fields[rng() % std::size(fields)];
        patch_i32(at, v);
      } else {
        const uint8_t b = static_cast<uint8_t>(rng());
        patch(static_cast<long>(rng() % pristine.size()), &b, 1);
      }
    }
    position_ = proto::KeyPosition{};
    current_ = 0;
    long steps = 0;
    fatal += fatal_code([&] {
               for (int32_t r = first_key(index_); r != 0 && steps <= bound; r = next_key(index_))
                 ++steps;
             }) != 0;
    ASSERT_LE(steps, bound) << "round " << round;
    steps = 0;
    fatal +=
        fatal_code([&] {
          for (int32_t r = last_key(index_); r != 0 && steps <= bound; r = previous_key(index_))
            ++steps;
        }) != 0;
    ASSERT_LE(steps, bound) << "round " << round;
    for (int probe = 0; probe < 4; ++probe) {
      const uint32_t k = static_cast<uint32_t>(rng() % 1600);
      fatal += fatal_code([&] { search(k); }) != 0;
      fatal += fatal_code([&] { insert(k, 5000 + probe, false); }) != 0;
      fatal += fatal_code([&] { remove(k, 5000 + probe); }) != 0;
    }
    std::vector<IndexFinding> found;
    check_index_structure(handle_, IndexCheckOptions{"TEST.X01", 9, false}, collect_findings(found),
                          nullptr);
  }
  EXPECT_GT(fatal, 0);
}

// ---- A randomised run against a model ----

struct RandomCase {
  int kl;
  bool unique;
  uint32_t key_space;  // distinct key values drawn from
  int batches;         // of 1000 operations
  bool deep;           // grow to three levels, shrink, grow again
};

class IndexRandomTest : public IndexTest, public ::testing::WithParamInterface<RandomCase> {};

TEST_P(IndexRandomTest, MatchesAModel) {
  const RandomCase c = GetParam();
  make_index(c.kl, c.unique ? 1 : 2);
  std::mt19937 rng(1234 + c.kl);
  std::multimap<Key, int32_t> model;  // key value -> records
  std::map<int32_t, Key> live;
  int32_t next_record = 1;
  const int per_batch = 1000;
  int depth_reached = 0;
  for (int batch = 0; batch < c.batches; ++batch) {
    // Grow for a while, then shrink, then grow again: divisions, rotations and merges.
    const int grow_percent =
        c.deep ? (batch < 8 || batch >= 14 ? 90 : 10) : (batch % 8 < 5 ? 75 : 20);
    for (int i = 0; i < per_batch; ++i) {
      if (static_cast<int>(rng() % 100) < grow_percent || live.empty()) {
        const Key k = number_key(rng() % c.key_space, c.kl);
        const int32_t r = next_record++;
        const bool present = model.count(k) > 0;
        const int rc = insert_key(index_, k.data(), r, c.unique);
        if (c.unique && present) {
          ASSERT_EQ(rc, -1);
          continue;
        }
        ASSERT_EQ(rc, 0);
        model.emplace(k, r);
        live[r] = k;
        // The position is on the new entry.
        current_ = r;
        if (previous_key(index_) != 0) {
          ASSERT_EQ(next_key(index_), r);
        } else {
          ASSERT_EQ(next_key(index_), r);
        }
      } else if (rng() % 10 == 0) {
        // A pair that is not present changes nothing.
        const Key k = number_key(rng() % c.key_space, c.kl);
        ASSERT_EQ(delete_key(index_, k.data(), next_record + 5), 0);
      } else {
        auto it = live.lower_bound(static_cast<int32_t>(rng() % next_record));
        if (it == live.end()) it = live.begin();
        const int32_t r = it->first;
        const Key k = it->second;
        ASSERT_EQ(delete_key(index_, k.data(), r), 0);
        auto range = model.equal_range(k);
        for (auto m = range.first; m != range.second; ++m)
          if (m->second == r) {
            model.erase(m);
            break;
          }
        live.erase(it);
      }
    }
    std::vector<IndexPair> pairs;
    ASSERT_TRUE(check(c.unique, &pairs).empty()) << "batch " << batch;
    ASSERT_EQ(pairs.size(), model.size());
    std::vector<IndexPair> expected;
    for (auto& [r, k] : live) expected.push_back(IndexPair{k, r, 0, false});
    std::vector<IndexFinding> found;
    EXPECT_EQ(check_index_pairs(pairs, expected, "TEST.X01", collect_findings(found)), 0);
    int depth = 0;
    for (int32_t n = header().root; n != 0 && depth < 10; ++depth) {
      const std::vector<uint8_t> b = node(n);
      n = get_i16(b.data() + kNodeKind) == 1 ? get_i32(b.data() + kNodeP0) : 0;
    }
    depth_reached = std::max(depth_reached, depth);
    if (batch % 4 != 3) continue;
    // The walk in key order gives the model's key values.
    std::vector<int32_t> order = walk();
    ASSERT_EQ(order.size(), model.size());
    auto m = model.begin();
    for (size_t i = 0; i < order.size(); ++i, ++m) ASSERT_EQ(live[order[i]], m->first) << i;
    // Searches: exact, and between key values.
    for (int probe = 0; probe < 20; ++probe) {
      const Key k = number_key(rng() % c.key_space, c.kl);
      const int32_t r = search_key(index_, k.data());
      auto at = model.lower_bound(k);
      if (at == model.end()) {
        ASSERT_EQ(r, 0);
      } else if (at->first == k) {
        ASSERT_GT(r, 0);
        ASSERT_EQ(live[r], k);
      } else {
        ASSERT_LT(r, 0);
        ASSERT_EQ(live[-r], at->first);
      }
    }
  }
  if (c.deep) {
    EXPECT_GE(depth_reached, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    KeyLengths, IndexRandomTest,
    ::testing::Values(RandomCase{4, true, 1u << 30, 8, false}, RandomCase{9, false, 300, 8, false},
                      RandomCase{12, true, 5000, 8, false}, RandomCase{21, false, 40, 8, false},
                      RandomCase{24, true, 1u << 20, 20, true},
                      RandomCase{24, false, 900, 8, false}),
    [](const auto& info) {
      return "kl" + std::to_string(info.param.kl) + (info.param.unique ? "unique" : "equal");
    });

// ---- Another process changes the tree between two steps ----

class IndexTwoProcessTest : public IndexTest {
 protected:
  // Runs change in a child process on its own handle of the file.
  void in_other_process(void (*change)(IndexFile&, int kl)) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 1;
      try {
        const int h =
            host::dos_sopen(path_, host::DOS_O_RDWR | host::DOS_O_BINARY, host::DOS_SH_DENYNO);
        proto::KeyPosition pos{};
        IndexFile other{h, kFile, index_.key, 0, &pos, path_, nullptr};
        change(other, kl_);
        host::dos_close(h);
        status = 0;
      } catch (...) {
      }
      _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
};

TEST_F(IndexTwoProcessTest, WalkContinuesAtTheRightKey) {
  make_index(9);
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(insert(i, i), 0);  // A to F
  EXPECT_EQ(step(first_key), 1);
  EXPECT_EQ(step(next_key), 2);
  // The walker's own key goes: the next step answers the one behind it.
  in_other_process(
      [](IndexFile& f, int kl) { ASSERT_EQ(delete_key(f, number_key(2, kl).data(), 2), 0); });
  EXPECT_EQ(step(next_key), 3);
  // Backwards likewise.
  EXPECT_EQ(step(last_key), 6);
  EXPECT_EQ(step(previous_key), 5);
  in_other_process([](IndexFile& f, int kl) {
    ASSERT_EQ(delete_key(f, number_key(5, kl).data(), 5), 0);
    ASSERT_EQ(delete_key(f, number_key(4, kl).data(), 4), 0);
  });
  EXPECT_EQ(step(previous_key), 3);
  // Keys put in front of the walker are met in order.
  in_other_process([](IndexFile& f, int kl) {
    ASSERT_EQ(insert_key(f, number_key(5, kl).data(), 50, true), 0);
  });
  EXPECT_EQ(step(next_key), 50);
  EXPECT_EQ(step(next_key), 6);
  // In front of the first key, a change of the first leaf keeps the walker there.
  EXPECT_EQ(step(first_key), 1);
  EXPECT_EQ(step(previous_key), 0);
  in_other_process([](IndexFile& f, int kl) {
    ASSERT_EQ(insert_key(f, number_key(2, kl).data(), 20, true), 0);
  });
  EXPECT_EQ(step(next_key), 1);
  EXPECT_EQ(step(next_key), 20);
  in_other_process(
      [](IndexFile& f, int kl) { ASSERT_EQ(delete_key(f, number_key(2, kl).data(), 20), 0); });
  // The index emptied: the end of the key order, not a damaged file.
  in_other_process([](IndexFile& f, int kl) {
    for (int i : {1, 3, 5, 6})
      ASSERT_EQ(delete_key(f, number_key(i, kl).data(), i == 5 ? 50 : i), 0);
  });
  EXPECT_EQ(header().root, 0);
  EXPECT_EQ(step(next_key), 0);
  EXPECT_EQ(step(previous_key), 0);
}

TEST_F(IndexTwoProcessTest, WalkSurvivesDivisionsAndDuplicates) {
  make_index(12, 2);
  // Key values 10, 20, ... each three times.
  for (int i = 1; i <= 300; ++i) ASSERT_EQ(insert((i + 2) / 3 * 10, i, false), 0);
  std::vector<int32_t> seen;
  for (int32_t r = step(first_key); r != 0 && seen.size() < 1000; r = step(next_key)) {
    seen.push_back(r);
    if (seen.size() == 50) {
      // Many inserts in front of the walker divide its leaf and move its entries.
      in_other_process([](IndexFile& f, int kl) {
        for (int i = 0; i < 400; ++i)
          ASSERT_EQ(insert_key(f, number_key(i % 40 * 10 + 5, kl).data(), 1000 + i, false), 0);
      });
    }
    if (seen.size() == 120) {
      // Deletes around it merge leaves.
      in_other_process([](IndexFile& f, int kl) {
        for (int i = 0; i < 400; ++i)
          ASSERT_EQ(delete_key(f, number_key(i % 40 * 10 + 5, kl).data(), 1000 + i), 0);
      });
    }
  }
  // Every original record exactly once, in key order.
  std::vector<int32_t> originals;
  for (int32_t r : seen)
    if (r <= 300) originals.push_back(r);
  ASSERT_EQ(originals.size(), 300u);
  std::set<int32_t> distinct(originals.begin(), originals.end());
  EXPECT_EQ(distinct.size(), 300u);
}

// Two processes changing one index at the same time: the header lock makes
// each operation whole, so the tree stays sound and holds both sets of keys.
TEST_F(IndexTwoProcessTest, ConcurrentChangesAreSerialised) {
  make_index(12);
  ui::set_message_box_handler([](ui::HWND, const char*, const char*, unsigned) {
    return ui::IDRETRY;  // keep waiting should a lock stay busy
  });
  auto changes = [](IndexFile& f, int kl, uint32_t parity) {
    for (uint32_t i = 0; i < 600; ++i) {
      const uint32_t k = i * 2 + parity;
      if (insert_key(f, number_key(k, kl).data(), static_cast<int32_t>(k + 1), true) != 0)
        return false;
      if (i % 3 == 2 &&
          delete_key(f, number_key(k - 4, kl).data(), static_cast<int32_t>(k - 3)) != 0)
        return false;
      usleep(50);  // leave the other process room between operations
    }
    return true;
  };
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int h =
        host::dos_sopen(path_, host::DOS_O_RDWR | host::DOS_O_BINARY, host::DOS_SH_DENYNO);
    proto::KeyPosition pos{};
    IndexFile other{h, kFile, 1, 0, &pos, path_, nullptr};
    bool ok = false;
    try {
      ok = changes(other, 12, 1);
    } catch (...) {
    }
    _exit(ok ? 0 : 1);
  }
  EXPECT_TRUE(changes(index_, 12, 0));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<IndexPair> pairs;
  EXPECT_TRUE(check(true, &pairs).empty());
  std::vector<IndexPair> expected;
  for (uint32_t i = 0; i < 600; ++i)
    for (uint32_t parity : {0u, 1u}) {
      const uint32_t k = i * 2 + parity;
      const bool deleted = i + 2 < 600 && (i + 2) % 3 == 2;
      if (!deleted)
        expected.push_back(IndexPair{number_key(k, 12), static_cast<int32_t>(k + 1), 0, false});
    }
  std::vector<IndexFinding> found;
  EXPECT_EQ(check_index_pairs(pairs, expected, "TEST.X01", collect_findings(found)), 0);
}

// Readers share the header's lock: a search in another process goes on
// while this one holds the header as a reader does; an insert waits until
// it is given back.
TEST_F(IndexTwoProcessTest, ReadersShareTheHeaderAndWritersWaitForThem) {
  make_index(9);
  for (uint32_t k = 1; k <= 50; ++k) ASSERT_EQ(insert(k, static_cast<int32_t>(k)), 0);
  ui::set_message_box_handler([](ui::HWND, const char*, const char*, unsigned) {
    return ui::IDRETRY;  // keep waiting should a lock stay busy
  });
  struct Case {
    const char* what;
    bool writer;
  };
  for (const Case c : {Case{"search", false}, Case{"insert", true}}) {
    SCOPED_TRACE(c.what);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    ASSERT_EQ(lock_range_shared(handle_, 0, kIndexHeaderSize), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int h =
          host::dos_sopen(path_, host::DOS_O_RDWR | host::DOS_O_BINARY, host::DOS_SH_DENYNO);
      proto::KeyPosition pos{};
      IndexFile other{h, kFile, 1, 0, &pos, path_, nullptr};
      bool ok = false;
      try {
        ok = c.writer ? insert_key(other, number_key(99, 9).data(), 99, true) == 0
                      : search_key(other, number_key(7, 9).data()) == 7;
      } catch (...) {
      }
      _exit(ok && write(done[1], "x", 1) == 1 ? 0 : 1);
    }
    close(done[1]);
    struct pollfd wait_for {
      done[0], POLLIN, 0
    };
    const int ready = poll(&wait_for, 1, c.writer ? 300 : 5000);
    EXPECT_EQ(ready, c.writer ? 0 : 1) << "done while this process holds the header";
    unlock_range(handle_, 0, kIndexHeaderSize);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(done[0]);
  }
  EXPECT_EQ(search(99), 99);
}

// Readers read the nodes where they lie in the file's mapping, or by system
// call, while writers in other processes divide, rotate and merge them: a
// node read under the header's lock is never half of one change, so every
// key value found comes with a record that belongs to it.  Record 8k + j
// belongs to key value k: the stable entries (k, 8k + 1) for k = 3, 6, ...
// stay put while the writers add and remove entries with equal and other
// key values around them.
TEST_F(IndexTwoProcessTest, ReadersAmongWritersPairEveryKeyWithItsOwnRecord) {
  constexpr int kKl = 9;
  constexpr uint32_t kStable = 240;  // key values 3, 6, ..., 720
  make_index(kKl, 2);
  for (uint32_t i = 1; i <= kStable; ++i)
    ASSERT_EQ(insert(3 * i, static_cast<int32_t>(24 * i + 1), false), 0);
  ui::set_message_box_handler([](ui::HWND, const char*, const char*, unsigned) {
    return ui::IDRETRY;  // keep waiting should a lock stay busy
  });
  auto* stop = static_cast<volatile int*>(
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(stop, MAP_FAILED);
  *stop = 0;
  // 0, 1: writers; 2: a reader by mapping; 3: a reader by system call.
  auto run = [&](int role) {
    host::set_mapped_io(role == 3 ? host::MappedIo::off : host::MappedIo::on);
    const int h =
        host::dos_sopen(path_, host::DOS_O_RDWR | host::DOS_O_BINARY, host::DOS_SH_DENYNO);
    proto::KeyPosition pos{};
    int32_t current = 0;
    IndexFile f{h, kFile, 2, 0, &pos, path_, &current};
    std::mt19937 rng(static_cast<uint32_t>(role) * 7919u);
    if (role < 2) {
      // Runs of equal key values (some equal to stable ones) come and go.
      std::vector<std::pair<uint32_t, int32_t>> added;
      for (uint32_t round = 0; *stop == 0; ++round) {
        for (int i = 0; i < 60; ++i) {
          const uint32_t k = 1 + rng() % (3 * kStable);
          const auto r = static_cast<int32_t>(8 * k + 2 + (round + role * 3) % 6);
          if (insert_key(f, number_key(k, kKl).data(), r, false) != 0) return false;
          added.emplace_back(k, r);
          usleep(20);  // leave the readers room: a waiting writer goes first
        }
        std::shuffle(added.begin(), added.end(), rng);
        while (added.size() > 200) {
          if (delete_key(f, number_key(added.back().first, kKl).data(), added.back().second) != 0)
            return false;
          added.pop_back();
        }
      }
      return true;
    }
    bool mapped_any = false;
    for (int pass = 0; pass < 40; ++pass) {
      for (int i = 0; i < 50; ++i) {
        const uint32_t k = 3 * (1 + rng() % kStable);
        const int32_t r = search_key(f, number_key(k, kKl).data());
        if (r <= 0 || static_cast<uint32_t>(r) / 8 != k) {
          fprintf(stderr, "search %u -> %d\n", k, r);
          return false;
        }
      }
      // A walk in key order: each record's key value no smaller than the one
      // before, every stable entry met (a walker whose own entry went starts
      // again at the first of its equal key values, so some come twice).
      std::vector<bool> met(kStable + 1, false);
      uint32_t last = 0;
      pos = proto::KeyPosition{};
      for (int32_t r = first_key(f); r != 0; r = next_key(f)) {
        current = r;
        const uint32_t k = static_cast<uint32_t>(r) / 8;
        if (k < last) {
          fprintf(stderr, "walk %u after %u\n", k, last);
          return false;
        }
        last = k;
        if (r % 8 == 1) {
          if (k % 3 != 0) {
            fprintf(stderr, "stable record of key %u\n", k);
            return false;
          }
          met[k / 3] = true;
        }
      }
      if (std::count(met.begin() + 1, met.end(), true) != kStable) {
        fprintf(stderr, "met %ld\n", std::count(met.begin() + 1, met.end(), true));
        return false;
      }
      mapped_any = mapped_any || host::mapped_host_calls() > 0;
    }
    return role == 3 || mapped_any;
  };
  std::vector<pid_t> pids;
  for (int role = 0; role < 4; ++role) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = false;
      try {
        ok = run(role);
      } catch (...) {
        fprintf(stderr, "fatal %d\n", common::last_error());
      }
      _exit(ok ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (int i : {2, 3}) {
    int status = 0;
    ASSERT_EQ(waitpid(pids[static_cast<size_t>(i)], &status, 0), pids[static_cast<size_t>(i)]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (i == 2 ? "reader by mapping" : "reader by system call");
  }
  *stop = 1;
  for (int i : {0, 1}) {
    int status = 0;
    ASSERT_EQ(waitpid(pids[static_cast<size_t>(i)], &status, 0), pids[static_cast<size_t>(i)]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << i;
  }
  munmap(const_cast<int*>(stop), sizeof(int));
  EXPECT_TRUE(check(false).empty());
}

}  // namespace
}  // namespace store
