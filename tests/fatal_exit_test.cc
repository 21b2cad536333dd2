// The fatal exit across the layers: a fatal condition raised at the bottom of
// the stack (the memory manager, the context record) closes the client's
// connection first and then shows the catalogue's box, once.
#include "common/context.h"
#include "tests/store_world.h"

namespace reliability {
namespace {

struct SeenBox {
  std::string text;
  std::string caption;
  int connection_type;  // when the box came up
};

std::vector<SeenBox>& seen() {
  static std::vector<SeenBox> boxes;
  return boxes;
}

int record_box(ui::HWND, const char* text, const char* caption, unsigned) {
  seen().push_back(SeenBox{text, caption, client::connection_type});
  return ui::IDOK;
}

class FatalExitAcrossLayers : public StoreWorld {};

TEST_F(FatalExitAcrossLayers, ConnectionClosesBeforeTheCatalogueBox) {
  struct Case {
    const char* what;
    void (*raise)();
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"unknown context field",
       [] {
         char buffer[8];
         common::get_context_field(99, buffer);
       },
       516, "516: Unknown Context Field"},
      {"null handle", [] { common::free_far_block(nullptr); }, -24, "Null Memory Handle"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(open(), 0) << c.what;
    ASSERT_EQ(client::connection_type, 1);
    seen().clear();
    ui::set_message_box_handler(record_box);
    EXPECT_EQ(common::fatal_code(c.raise), c.code) << c.what;
    ui::set_message_box_handler(&StoreWorld::answer_box);
    ASSERT_EQ(seen().size(), 1u) << c.what;
    EXPECT_EQ(seen()[0].text, c.text);
    EXPECT_FALSE(seen()[0].caption.empty()) << c.what;  // the catalogue's error box
    EXPECT_EQ(seen()[0].connection_type, 0) << c.what;
    EXPECT_EQ(client::connection_type, 0) << c.what;
    settle();
  }
}

TEST_F(FatalExitAcrossLayers, ExhaustedMemoryShowsItsOwnBox) {
  ASSERT_EQ(open(), 0);
  seen().clear();
  ui::set_message_box_handler(record_box);
  common::set_heap_limits(1, 1);
  EXPECT_EQ(common::fatal_code([] { common::alloc_near_block(10); }), -2);
  common::set_heap_limits(0, 0);
  ui::set_message_box_handler(&StoreWorld::answer_box);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].text, "521: Out of Memory");
  EXPECT_EQ(seen()[0].caption, "");
}

}  // namespace
}  // namespace reliability
