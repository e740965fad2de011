// Record mapping: declared record types to JSON objects and back.

#include <gtest/gtest.h>

#include "util/code_page.h"
#include "util/json/json_document.h"

namespace morwent {
namespace {

// Two record types in declaration text: the first has five members, and in the second the second
// member holds two records of the first type and the third holds three integers, as the quoted
// counts give.
const std::string kDeclarations = gbk(
    ".数据类型 文件\n"
    ".成员 名称, 文本型, , \n"
    ".成员 大小, 长整数型\n"
    ".成员 完成, 逻辑型\n"
    ".成员 比例, 双精度小数型\n"
    ".成员 标志, 字节型\n"
    ".数据类型 任务\n"
    ".成员 编号, 整数型\n"
    ".成员 文件, 文件, , \"2\"\n"
    ".成员 分数, 整数型, , \"3\"\n");

// Builds one field of integer kind holding v.
JsonRecordField integer(int64_t v) {
  JsonRecordField f;
  f.kind = JsonRecordField::kInt;
  f.integer = v;
  return f;
}

TEST(Records, RoundTripThroughJson) {
  JsonDocument doc;
  ASSERT_TRUE(doc.load());
  ASSERT_TRUE(doc.set_declarations(kDeclarations));
  ASSERT_NE(doc.declared(gbk("任务")), nullptr);
  EXPECT_EQ(doc.declared(gbk("任务"))->at(1).element_count, 2);

  JsonRecord file;
  file.fields.resize(5);
  file.fields[0].text = gbk("客户端.7z");
  file.fields[1].integer = 4587000000;
  file.fields[2].integer = 1;
  file.fields[3].real = 0.5;
  file.fields[4].integer = 300;  // a byte keeps its low 8 bits
  JsonRecord task;
  task.fields.resize(3);
  task.fields[0] = integer(7);
  task.fields[1].records = {file, file};
  task.fields[2].elements = {integer(1), integer(2), integer(3)};

  ASSERT_TRUE(doc.record_to_json("t", gbk("任务"), task));
  // The expected text is traced from the fields: 300 keeps its low 8 bits as 300 − 256 = 44, the
  // integer 1 in the boolean member becomes true, and 4587000000, above the 32-bit range, comes
  // through whole in the long member.
  EXPECT_EQ(doc.to_json_utf8("t"),
            R"({"编号":7,"文件":[{"名称":"客户端.7z","大小":4587000000,"完成":true,"比例":0.5,"标志":44},)"
            R"({"名称":"客户端.7z","大小":4587000000,"完成":true,"比例":0.5,"标志":44}],"分数":[1,2,3]})");

  JsonRecord back;
  ASSERT_TRUE(doc.json_to_record("t", gbk("任务"), back));
  ASSERT_EQ(back.fields.size(), 3u);
  EXPECT_EQ(back.fields[0].integer, 7);
  ASSERT_EQ(back.fields[1].records.size(), 2u);
  EXPECT_EQ(back.fields[1].records[1].fields[0].text, gbk("客户端.7z"));
  EXPECT_EQ(back.fields[1].records[1].fields[1].integer, 4587000000);
  EXPECT_EQ(back.fields[2].elements.size(), 3u);

  // Filling a record adds the members the object lacks.
  ASSERT_TRUE(doc.parse_utf8(R"({"list":[{"名称":"a"},{"大小":"12"}]})"));
  // Five records go in, but the array holds two objects, so the vector ends with two; the string
  // "12" is read into the integer member as 12.
  std::vector<JsonRecord> files(5);
  ASSERT_TRUE(doc.json_to_records("list", gbk("文件"), files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].fields[1].integer, 12);
  EXPECT_EQ(doc.to_json_utf8("list[0]"), R"({"名称":"a","大小":null,"完成":null,"比例":null,"标志":null})");
  EXPECT_FALSE(doc.json_to_record("list", gbk("文件"), back));  // not an object
  EXPECT_FALSE(doc.json_to_record("list[0]", gbk("无此类型"), back));
}

TEST(Records, BadDeclarations) {
  JsonDocument doc;
  ASSERT_TRUE(doc.load());
  // Empty text, a member line with no type line before it, and a type line with a sixty-character
  // name are each rejected, and no type is left declared afterwards.
  const std::string bad[] = {"", gbk(".成员 a, 整数型"), gbk(".数据类型 ") + std::string(60, 'x')};
  for (const auto& text : bad) {
    EXPECT_FALSE(doc.set_declarations(text));
    EXPECT_EQ(doc.declared(gbk("文件")), nullptr);
  }
}

}  // namespace
}  // namespace morwent
