// The compiled-in front end: the table the build wrote from dist/, and lookups in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/asset_table.h"
#include "host/context.h"

namespace context {

// The descriptor handed to the context thread: the lookup map over the generated table.
// (No content security policy is configured, so no script digests travel with it.)
struct EmbeddedAssets {
  assets::AssetMap map;
};

// The table compiled into this program.
EmbeddedAssets embedded_assets();

// The decompressed file under `key`, or none when no entry has exactly that key or its
// stream does not decompress.
std::optional<std::string> lookup(const assets::AssetMap& map, std::string_view key);

// The table behind the framework's asset interface.
class EmbeddedAssetProvider : public host::AssetProvider {
 public:
  explicit EmbeddedAssetProvider(EmbeddedAssets a) : assets_(a) {}
  std::optional<std::string> get(std::string_view key) const override { return lookup(assets_.map, key); }
  const EmbeddedAssets& descriptor() const { return assets_; }

 private:
  EmbeddedAssets assets_;
};

}  // namespace context
