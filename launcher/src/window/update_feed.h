// Where the launcher reads the update state it shows the page, and asks for a new check.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

namespace launcher {

class UpdateFeed {
 public:
  virtual ~UpdateFeed() = default;
  // {"state": ..., that state's members}, without "type".
  virtual nlohmann::ordered_json Message() = 0;
  // False when a check is running or an update is already downloaded.
  virtual bool Recheck() = 0;
};

// The product's update state.
std::unique_ptr<UpdateFeed> MakeProductUpdateFeed();

}  // namespace launcher
