#pragma once
// A CloudService that reaches nothing: every listing is empty, every change and transfer does
// nothing. Tests derive from it and override only what they watch.

#include "storage/CloudService.h"

namespace vandrel::test {

class NullCloudService : public CloudService {
 public:
  explicit NullCloudService(TServiceCode code) : code_(code) {}

  TServiceCode Code() const override { return code_; }
  void SetCredentials(const ServiceCredentials&) override {}
  void Probe() override {}
  void ListFolder(const std::string&, const std::string&, const ListingBatchFunc&) override {}
  std::vector<RemoteEntry> ListTree(const std::string&, const std::string&) override { return {}; }
  int64_t SizeOf(const std::string&, const std::string&) override { return -1; }
  void CreateFolder(const std::string&, const std::string&) override {}
  void Delete(const std::string&, const std::string&) override {}
  void Write(const std::string&, const std::string&, Stream&, const TransferProgressFunc&) override {}
  ReadAnswer Read(const std::string&, const std::string&, Stream&, const TransferProgressFunc&) override { return {}; }
  void SetUploadLimit(int64_t) override {}
  void Abort() override {}

 private:
  TServiceCode code_;
};

}  // namespace vandrel::test
