#include "runtime/state_store.h"

#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zrt {
namespace {

// Distinct types by the dozen, each holding the number it was made with.
template <int N>
struct Kind {
  int value;
};

// The helpers below take the family of kinds, so a test can use kinds no other test met.
template <template <int> class K = Kind, int... N>
void PutAll(StateStore& store, int base, std::integer_sequence<int, N...>) {
  (store.Put(K<N>{base + N}), ...);
}

// The value each kind holds in `store`, -1 where none.
template <template <int> class K = Kind, int... N>
std::vector<int> ValuesOf(StateStore& store, std::integer_sequence<int, N...>) {
  return {(store.TryGet<K<N>>() != nullptr ? store.TryGet<K<N>>()->value : -1)...};
}

template <template <int> class K = Kind, int... N>
std::vector<uint32_t> NumbersOf(std::integer_sequence<int, N...>) {
  return {state_store_internal::TypeNumber<K<N>>()...};
}

constexpr auto kMany = std::make_integer_sequence<int, 80>();

std::vector<int> Expected(int base, int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(base + i);
  return values;
}

TEST(StateStoreTest, EachStoreFindsItsOwnValuesOfManyTypes) {
  StateStore first;
  StateStore second;
  // A type first met by a look-up in one store is stored later in the other.
  EXPECT_EQ(first.TryGet<Kind<79>>(), nullptr);
  EXPECT_FALSE(first.Has<Kind<79>>());
  PutAll(first, 1000, std::make_integer_sequence<int, 40>());
  PutAll(second, 2000, kMany);

  std::vector<int> first_expected = Expected(1000, 40);
  first_expected.resize(80, -1);
  EXPECT_EQ(ValuesOf(first, kMany), first_expected);
  EXPECT_EQ(ValuesOf(second, kMany), Expected(2000, 80));
  EXPECT_FALSE(first.Has<Kind<40>>());
  EXPECT_TRUE(second.Has<Kind<40>>());

  // The types share one numbering: distinct numbers, the same in every store.
  const std::vector<uint32_t> numbers = NumbersOf(kMany);
  EXPECT_EQ(std::set<uint32_t>(numbers.begin(), numbers.end()).size(), numbers.size());

  first.Clear();
  EXPECT_EQ(ValuesOf(first, kMany), std::vector<int>(80, -1));
  EXPECT_EQ(ValuesOf(second, kMany), Expected(2000, 80));
  PutAll(first, 3000, std::make_integer_sequence<int, 3>());
  EXPECT_EQ(first.Get<Kind<2>>().value, 3002);
}

// Records its destruction in a shared log; may look an older value up while it goes.
struct Logged {
  std::shared_ptr<std::vector<std::string>> log;
  std::string name;
  StateStore* store = nullptr;
  Logged(std::shared_ptr<std::vector<std::string>> l, std::string n, StateStore* s = nullptr)
      : log(std::move(l)), name(std::move(n)), store(s) {}
  Logged(Logged&& other) noexcept
      : log(std::move(other.log)), name(std::move(other.name)), store(other.store) {}
  ~Logged();
};
struct LoggedA : Logged {
  using Logged::Logged;
};
struct LoggedB : Logged {
  using Logged::Logged;
};
struct LoggedC : Logged {
  using Logged::Logged;
};

Logged::~Logged() {
  if (!log) return;  // moved from
  std::string entry = name;
  if (store != nullptr) {
    entry += store->TryGet<LoggedA>() != nullptr ? " sees A" : " without A";
    entry += store->TryGet<LoggedC>() != nullptr ? " sees C" : " without C";
  }
  log->push_back(entry);
}

TEST(StateStoreTest, ValuesGoNewestFirstAndAReplacedOneKeepsItsPlace) {
  auto log = std::make_shared<std::vector<std::string>>();
  {
    StateStore store;
    store.Put(LoggedA(log, "a1"));
    store.Put(LoggedB(log, "b", &store));
    store.Put(LoggedC(log, "c", &store));
    // The replaced value goes at once; its successor takes its place in the order.
    LoggedA& replaced = store.Put(LoggedA(log, "a2"));
    EXPECT_EQ(*log, std::vector<std::string>{"a1"});
    EXPECT_EQ(&store.Get<LoggedA>(), &replaced);
    EXPECT_EQ(store.Get<LoggedA>().name, "a2");
  }
  // C goes first, out of the store already, and still sees A; B sees A; A last.
  EXPECT_EQ(*log,
            (std::vector<std::string>{"a1", "c sees A without C", "b sees A without C", "a2"}));
}

TEST(StateStoreTest, AValueIsFoundUntilItIsReplacedAndAfterIt) {
  StateStore store;
  EXPECT_EQ(store.TryGet<Kind<0>>(), nullptr);
  Kind<0>& first = store.Put(Kind<0>{1});
  EXPECT_EQ(store.TryGet<Kind<0>>(), &first);
  store.Put(Kind<0>{2});
  EXPECT_EQ(store.Get<Kind<0>>().value, 2);
  EXPECT_TRUE(store.Has<Kind<0>>());
}

TEST(StateStoreDeathTest, GetOfAMissingValueStopsTheProcessNamingTheType) {
  StateStore store;
  store.Put(Kind<1>{1});
  EXPECT_DEATH(store.Get<Kind<2>>(), "runtime state of type .*Kind.* is missing");
}

// Stores on several threads meet the same fresh types at once: each type gets one number, and
// each store still finds only its own values.
template <int Base>
struct Fresh {
  int value;
};

TEST(StateStoreTest, TypesNumberedOnSeveralThreadsAtOnceGetOneNumberEach) {
  constexpr int kThreads = 6;
  constexpr auto kTypes = std::make_integer_sequence<int, 48>();
  std::barrier start(kThreads);
  std::vector<std::vector<int>> found(kThreads);
  std::vector<std::vector<uint32_t>> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      StateStore store;
      start.arrive_and_wait();
      PutAll<Fresh>(store, t * 100, kTypes);
      found[t] = ValuesOf<Fresh>(store, kTypes);
      numbers[t] = NumbersOf<Fresh>(kTypes);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(found[t], Expected(t * 100, 48)) << "thread " << t;
    EXPECT_EQ(numbers[t], numbers[0]) << "thread " << t;
  }
  EXPECT_EQ(std::set<uint32_t>(numbers[0].begin(), numbers[0].end()).size(), 48u);
}

}  // namespace
}  // namespace zrt
