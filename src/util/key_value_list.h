#pragma once
// Ordered text pairs. KeyValueList replaces on an equal key, except for the
// key "header", which may occur any number of times; PairList never
// replaces. Positions are 1-based.

#include <string>
#include <vector>

namespace morwent {

struct KeyValuePair {
  std::string key;
  std::string value;
  bool operator==(const KeyValuePair&) const = default;
};

class PairList {
 public:
  void assign(const std::vector<KeyValuePair>& pairs);
  KeyValuePair item(int position) const;  // empty pair outside 1..count
  int count() const;
  void add(std::string key, std::string value);
  int remove_at(int position);
  void clear();

 private:
  std::vector<KeyValuePair> pairs_;
};

class KeyValueList {
 public:
  KeyValuePair item(int position) const;  // empty pair outside 1..count
  int count() const;
  void add(std::string key, std::string value);
  void set(std::string key, std::string value);
  PairList to_pair_list() const;
  int merge(const KeyValueList& other);
  int remove_at(int position);
  void clear();

 private:
  std::vector<KeyValuePair> pairs_;
};

}  // namespace morwent
