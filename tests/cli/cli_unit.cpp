// The shared readers of numbers and addresses: the whole word or nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kestrun/base/cli.h"

namespace {

TEST(CliParse, DecimalTakesTheWholeWordWithinItsRange) {
  struct Case {
    std::string text;
    int64_t min, max;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"-3", -5, 5, true, -3},
      {"+7", 0, 10, true, 7},
      {"11", 0, 10, false, 0},
      {"-1", 0, 10, false, 0},
      {"", 0, 10, false, 0},
      {"-", -5, 5, false, 0},
      {"abc", 0, 10, false, 0},
      {"12a", 0, 100, false, 0},
      {" 5", 0, 10, false, 0},
      {"5 ", 0, 10, false, 0},
      {"0x10", 0, 100, false, 0},
      {"9223372036854775807", INT64_MIN, INT64_MAX, true, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, true, INT64_MIN},
      {"9223372036854775808", INT64_MIN, INT64_MAX, false, 0},
      {"99999999999999999999999", INT64_MIN, INT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(kestrun::parse_decimal(c.text, c.min, c.max, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  int i = 0;
  EXPECT_FALSE(kestrun::parse_int("2147483648", &i));
  EXPECT_TRUE(kestrun::parse_int("-2147483648", &i));
  EXPECT_EQ(i, INT32_MIN);
}

TEST(CliParse, UnsignedInItsBase) {
  struct Case {
    std::string text;
    int base;
    uint64_t max;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"ff", 16, UINT32_MAX, true, 0xff},       {"0x7e51", 16, UINT32_MAX, true, 0x7e51},
      {"0x", 16, UINT32_MAX, false, 0},         {"zz", 16, UINT32_MAX, false, 0},
      {"-1", 16, UINT32_MAX, false, 0},         {" 1", 16, UINT32_MAX, false, 0},
      {"\t1", 16, UINT32_MAX, false, 0},        {"100000000", 16, UINT32_MAX, false, 0},
      {"010", 0, UINT32_MAX, true, 8},          {"0x10", 0, UINT32_MAX, true, 16},
      {"12", 10, 11, false, 0},                 {"", 10, 100, false, 0},
  };
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(kestrun::parse_unsigned(c.text, c.base, c.max, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(CliParse, Ipv4IsFourFieldsOfAByte) {
  uint32_t a = 0;
  ASSERT_TRUE(kestrun::parse_ipv4("192.168.11.3", &a));
  EXPECT_EQ(a, 0xC0A80B03u);
  ASSERT_TRUE(kestrun::parse_ipv4("0.0.0.0", &a));
  EXPECT_EQ(a, 0u);
  for (const char* bad : {"", "abc", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.", ".1.2.3", "1.2.3.4 ",
                          "-1.2.3.4", "+1.2.3.4", "1.2.3.0004", "1.2.3.4x", "0"})
    EXPECT_FALSE(kestrun::parse_ipv4(bad, &a)) << bad;
}

TEST(CliParse, MessagesKeepOneLine) {
  EXPECT_EQ(kestrun::printable("plain 'text' \\ ok"), "plain 'text' \\ ok");
  EXPECT_EQ(kestrun::printable("a\nb\r\x1b[2J\x7f"), "a\\x0ab\\x0d\\x1b[2J\\x7f");
}

}  // namespace
