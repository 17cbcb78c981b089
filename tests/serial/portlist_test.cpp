// The port list a selector shows: the system's ports over a device tree of the test's own,
// sorted without regard to case, replacing what the list held.
#include <gtest/gtest.h>

#include "select_fixture.h"
#include "serial/portlist.h"

using selecttest::PortTree;
using selecttest::VectorItems;

TEST(ListSerialPorts, ReplacesTheListWithTheSystemsPortsInCaseInsensitiveOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> ttys;
    std::vector<std::u16string> expected;
  };
  const std::vector<Case> cases = {
      {"only the loopback", {}, {u"LOOPBACK"}},
      {"digits compare as text", {"COM10", "COM2", "COM1"}, {u"COM1", u"COM10", u"COM2", u"LOOPBACK"}},
      // In byte order every upper-case name would come first.
      {"case is ignored",
       {"ttyb", "TTYa", "loopy", "ttyC", "com3"},
       {u"com3", u"LOOPBACK", u"loopy", u"TTYa", u"ttyb", u"ttyC"}},
      {"a prefix comes first", {"ttyS10", "TTYS1", "ttys"}, {u"LOOPBACK", u"ttys", u"TTYS1", u"ttyS10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PortTree tree;
    for (const std::string& name : c.ttys) tree.AddTty(name);
    VectorItems list;
    list.texts = {u"stale", u"AAA"};
    serial::ListSerialPorts(list);
    EXPECT_EQ(list.texts, c.expected);
  }
}
