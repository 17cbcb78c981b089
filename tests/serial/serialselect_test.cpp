// A selector's logic without a control: the list of each setting, a choice that reaches the
// bound port only when applied, and the port's current value looked up in the list.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "select_fixture.h"
#include "serial/serialport.h"
#include "serial/serialselect.h"

using namespace serial;
using selecttest::PortTree;
using selecttest::VectorItems;

namespace {

// The six settings a selector can write, as "port|baud|data|stop|parity|flow".
std::u16string Settings(const TCustomSerialPort& p) {
  // The texts come from the library's own conversion functions, so an expected string spells each
  // value the way the selector's lists do.
  return p.Port() + u"|" + BaudRateToText(p.BaudRate()) + u"|" + DataBitsToText(p.DataBits()) + u"|" +
         StopBitsToText(p.StopBits()) + u"|" + ParityToText(p.Parity().Bits()) + u"|" +
         FlowControlToText(p.FlowControl().FlowControl());
}

// Values that differ from both a port's and a selector's initial ones.
void Baseline(TCustomSerialPort& p) {
  // ttyS9 is not among the fixture's ports, and 110 baud, 6 bits and Odd parity differ from the
  // initial values, so any write shows up in Settings().
  p.SetPort(u"ttyS9");
  p.SetBaudRate(br110);
  p.SetDataBits(dbSix);
  p.SetStopBits(sbTwoStopBits);
  p.Parity().SetBits(prOdd);
  p.FlowControl().SetFlowControl(fcNone);
}
// Must stay equal to Settings() of a port after Baseline; the tests compare against it to prove
// that nothing was written.
constexpr std::u16string_view kBaseline = u"ttyS9|110|6|2|Odd|None";

class SerialSelect : public ::testing::Test {
 protected:
  // The selector gets its item list before any setting is chosen, so each SetSerialProperty has a
  // list to fill.
  SerialSelect() {
    tree.AddTty("ttyS0");
    select.SetItems(&items);
    Baseline(port);
  }

  PortTree tree;  // the system's ports: LOOPBACK and ttyS0
  // Receives the texts the selector fills in; the tests read them back through texts.
  VectorItems items;
  TSerialSelect select;
  TSerialPort port;
};

}  // namespace

TEST_F(SerialSelect, EachSettingFillsItsListInOrdinalOrder) {
  struct Case {
    TSerialProperty property;
    std::vector<std::u16string> expected;
  };
  const std::vector<Case> cases = {
      {cpNone, {}},
      {cpPort, {u"LOOPBACK", u"ttyS0"}},
      {cpBaudRate,
       {u"Custom", u"110", u"300", u"600", u"1200", u"2400", u"4800", u"9600", u"14400", u"19200", u"38400",
        u"56000", u"57600", u"115200", u"128000", u"256000"}},
      {cpDataBits, {u"5", u"6", u"7", u"8"}},
      {cpStopBits, {u"1", u"1.5", u"2"}},
      {cpParity, {u"None", u"Odd", u"Even", u"Mark", u"Space"}},
      {cpFlowControl, {u"Hardware", u"Software", u"None", u"Custom"}},
  };
  for (const Case& c : cases) {
    // Traces the setting's ordinal, since one loop covers all seven settings.
    SCOPED_TRACE(static_cast<int>(c.property));
    // The stale text shows that the list is replaced, not appended to; cpNone must leave it empty.
    items.texts = {u"stale"};
    select.SetSerialProperty(c.property);
    EXPECT_EQ(select.SerialProperty(), c.property);
    EXPECT_EQ(items.texts, c.expected);
  }
}

// Each row chooses a text with Change and checks the bound port before and after ApplySettings. A
// text that names no item falls back to a default: an unknown baud rate to 9600, data bits to 8,
// stop bits to 1 (a leading blank is no match), parity to None. A port name is written exactly as
// given, without being looked up in the list.
TEST_F(SerialSelect, AChoiceReachesTheBoundPortOnlyWhenApplied) {
  struct Case {
    const char* what;
    std::optional<TSerialProperty> property;  // none: a new selector's
    std::u16string text;
    std::u16string expected;  // Settings() after ApplySettings
  };
  const std::vector<Case> cases = {
      {"new selector", std::nullopt, u"57600", std::u16string(kBaseline)},
      {"no setting", cpNone, u"57600", std::u16string(kBaseline)},
      {"port name as given", cpPort, u"ttyusb3", u"ttyusb3|110|6|2|Odd|None"},
      {"baud rate", cpBaudRate, u"57600", u"ttyS9|57600|6|2|Odd|None"},
      {"baud rate, other case", cpBaudRate, u"cUSTOM", u"ttyS9|Custom|6|2|Odd|None"},
      {"unknown baud rate: 9600", cpBaudRate, u"12345", u"ttyS9|9600|6|2|Odd|None"},
      {"data bits", cpDataBits, u"7", u"ttyS9|110|7|2|Odd|None"},
      {"unknown data bits: 8", cpDataBits, u"9", u"ttyS9|110|8|2|Odd|None"},
      {"stop bits", cpStopBits, u"1.5", u"ttyS9|110|6|1.5|Odd|None"},
      {"unknown stop bits: 1", cpStopBits, u" 2", u"ttyS9|110|6|1|Odd|None"},
      {"parity", cpParity, u"even", u"ttyS9|110|6|2|Even|None"},
      {"unknown parity: none", cpParity, u"E", u"ttyS9|110|6|2|None|None"},
      {"flow control", cpFlowControl, u"SOFTWARE", u"ttyS9|110|6|2|Odd|Software"},
      {"flow control preset", cpFlowControl, u"Hardware", u"ttyS9|110|6|2|Odd|Hardware"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a new selector and list, so no choice from an earlier row carries over.
    TSerialSelect fresh;
    VectorItems list;
    fresh.SetItems(&list);
    if (c.property) fresh.SetSerialProperty(*c.property);
    TSerialPort target;
    Baseline(target);
    fresh.SetSerialPort(&target);
    fresh.Change(c.text);
    EXPECT_EQ(Settings(target), kBaseline) << "written before ApplySettings";
    fresh.ApplySettings();
    EXPECT_EQ(Settings(target), c.expected);
  }
}

// A choice made while unbound is kept and written once a port is bound and ApplySettings runs;
// after unbinding, a new choice never reaches the port that was bound before.
TEST_F(SerialSelect, AChoiceMadeWithoutAPortIsKeptForTheNextOne) {
  select.SetSerialProperty(cpParity);
  select.Change(u"Mark");
  select.ApplySettings();  // no port: nothing to write to
  select.SetSerialPort(&port);
  select.ApplySettings();
  EXPECT_EQ(Settings(port), u"ttyS9|110|6|2|Mark|None");
  select.SetSerialPort(nullptr);
  select.Change(u"Space");
  select.ApplySettings();
  EXPECT_EQ(Settings(port), u"ttyS9|110|6|2|Mark|None");
}

// UpdateSettings finds the bound port's value in the list, returns its index and makes that item's
// text the stored choice, replacing the earlier one; applying to a second port shows which choice
// was stored. For example, 57600 is item 12 of the baud list, counting Custom as 0. XON/XOFF on
// input matches no flow preset, so item 3 (Custom) is found, and applying Custom leaves the
// target's flow settings alone. An unlisted port name gives -1 and keeps the earlier choice.
TEST_F(SerialSelect, UpdateFindsThePortsValueAndKeepsTheItemAsTheChoice) {
  struct Case {
    const char* what;
    TSerialProperty property;
    std::function<void(TCustomSerialPort&)> configure;
    std::u16string earlier;  // chosen before the update
    int index;
    std::u16string applied;  // Settings() of another port the stored choice is then applied to
  };
  const std::vector<Case> cases = {
      {"baud rate", cpBaudRate, [](auto& p) { p.SetBaudRate(br57600); }, u"300", 12, u"ttyS9|57600|6|2|Odd|None"},
      {"custom speed is item 0", cpBaudRate, [](auto& p) { p.SetBaudRate(brCustom); }, u"300", 0,
       u"ttyS9|Custom|6|2|Odd|None"},
      {"data bits", cpDataBits, [](auto& p) { p.SetDataBits(dbSeven); }, u"5", 2, u"ttyS9|110|7|2|Odd|None"},
      {"stop bits", cpStopBits, [](auto& p) { p.SetStopBits(sbOne5StopBits); }, u"1", 1,
       u"ttyS9|110|6|1.5|Odd|None"},
      {"parity", cpParity, [](auto& p) { p.Parity().SetBits(prSpace); }, u"None", 4, u"ttyS9|110|6|2|Space|None"},
      {"flow control", cpFlowControl, [](auto& p) { p.FlowControl().SetFlowControl(fcSoftware); }, u"None", 1,
       u"ttyS9|110|6|2|Odd|Software"},
      {"flow settings of no preset", cpFlowControl, [](auto& p) { p.FlowControl().SetXonXoffIn(true); }, u"None",
       3, u"ttyS9|110|6|2|Odd|None"},  // the Custom preset leaves the flow settings alone
      {"port", cpPort, [](auto& p) { p.SetPort(u"LOOPBACK"); }, u"x", 0, u"LOOPBACK|110|6|2|Odd|None"},
      {"port in another case: the item's text", cpPort, [](auto& p) { p.SetPort(u"TTYs0"); }, u"x", 1,
       u"ttyS0|110|6|2|Odd|None"},
      {"port not listed", cpPort, [](auto& p) { p.SetPort(u"COM9"); }, u"earlier", -1,
       u"earlier|110|6|2|Odd|None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSerialSelect fresh;
    VectorItems list;
    fresh.SetItems(&list);
    fresh.SetSerialProperty(c.property);
    fresh.Change(c.earlier);
    TSerialPort bound, target;
    Baseline(bound);
    Baseline(target);
    c.configure(bound);
    fresh.SetSerialPort(&bound);
    // No list reaches index 99, so every expected value, -1 included, shows that the index was
    // written.
    int index = 99;
    fresh.UpdateSettings(index);
    EXPECT_EQ(index, c.index);
    fresh.SetSerialPort(&target);
    fresh.ApplySettings();
    EXPECT_EQ(Settings(target), c.applied);
  }
}

// With no port or no setting there is nothing to look up; the 7 shows that the index is not
// touched at all, not even set to -1.
TEST_F(SerialSelect, UpdateWithoutAPortOrASettingLeavesTheIndexAlone) {
  struct Case {
    const char* what;
    TSerialProperty property;
    TCustomSerialPort* bound;
  };
  const std::vector<Case> cases = {
      {"no port", cpBaudRate, nullptr},
      {"no setting", cpNone, &port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's selector is reused by both rows, but each row sets both the setting and the
    // binding, so the earlier row's state does not matter.
    select.SetSerialProperty(c.property);
    select.SetSerialPort(c.bound);
    int index = 7;
    select.UpdateSettings(index);
    EXPECT_EQ(index, 7);
  }
}
