#include "pages/transfer/TransferSettings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "pages/transfer/ServiceTransfer.h"
#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"
#include "support/NullCloudService.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

// Keeps what the batch hands it; renews its token when told to, as a client does mid-request.
class TokenService : public test::NullCloudService {
 public:
  ServiceCredentials credentials;
  TokenSink sink;

  TokenService() : NullCloudService(TServiceCode::OneDrive) {}
  void Renew(const std::string& accessToken, const std::string& refreshToken) {
    credentials.AccessToken = accessToken;
    credentials.RefreshToken = refreshToken;
    if (!sink) throw std::logic_error("no sink to hand the renewed token to");
    sink(credentials);
  }

  void SetCredentials(const ServiceCredentials& c) override { credentials = c; }
  void SetTokenSink(TokenSink s) override { sink = std::move(s); }
};

// A batch starts from the stored record, and a token its client renews is in the store as soon
// as the client goes on: a page or command opened next does not start from the spent one.
TEST(TransferSettings, ABatchStartsFromTheStoreAndWritesRenewedTokensBack) {
  BuildConfig::Override("Credentials", "PassPhrase", "-4815162342-");
  test::TempDir dir;
  const ConnectionStore store(dir.path() / "RidazIradad.ini");
  ServiceCredentials saved;
  saved.Service = TServiceCode::OneDrive;
  saved.RefreshToken = "M.first";
  SaveCredentials(store, "One", saved);
  store.SetLimit("One", 250000);

  auto owned = std::make_unique<TokenService>();
  TokenService& service = *owned;
  ServiceTransfer module(std::move(owned));
  const TransferSettings settings = ReadTransferSettings(store, "One", TServiceCode::OneDrive);
  EXPECT_EQ(settings.UploadLimit, 250000);
  module.Initialize(settings);
  EXPECT_EQ(service.credentials.RefreshToken, "M.first");

  service.Renew("EwB.access", "M.second");
  EXPECT_EQ(LoadCredentials(ConnectionStore(store.FileName()), "One", TServiceCode::OneDrive).RefreshToken,
            "M.second");
  EXPECT_EQ(store.Limit("One"), 250000) << "the rest of the record stays";
  BuildConfig::ClearOverrides();
}

}  // namespace
// The number of transfers at once: missing means one (a store written before the setting runs as
// it did), what the page cannot offer is brought within 1 to 8, and a renamed connection keeps it.
TEST(TransferSettings, TransfersAtOnceComeFromTheConnectionsSection) {
  test::TempDir dir;
  const ConnectionStore store(dir.path() / "RidazIradad.ini");
  store.SetService("S3", TServiceCode::AmazonS3);
  const auto batchTransfers = [&] { return ReadTransferSettings(store, "S3", TServiceCode::AmazonS3).Transfers; };
  EXPECT_EQ(batchTransfers(), 1);
  for (const auto& [stored, read] : std::vector<std::pair<const char*, int>>{{"4", 4}, {"8", 8}, {"0", 1}, {"-3", 1}, {"99", 8}, {"x", 1}}) {
    store.WriteString("S3", "Transfers", stored);
    EXPECT_EQ(batchTransfers(), read) << stored;
  }
  store.SetTransfers("S3", 12);
  EXPECT_EQ(store.Transfers("S3"), 8);
  store.SetTransfers("S3", 3);
  store.Rename("S3", "Bucket", TServiceCode::AmazonS3);
  EXPECT_EQ(store.Transfers("Bucket"), 3);
}

}  // namespace vandrel
