#pragma once
// The Amazon S3 page: buckets in the tree, folders (key prefixes ending with "/") and objects in
// the list. Its own: the labels, the bucket-name rule and the new-bucket dialog with the regions.

#include <memory>

#include "pages/BrowserPage.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class TfAmazon : public TBrowserPage {
  Q_OBJECT

 public:
  // Without a transport the real one is used; tests may pass their own.
  explicit TfAmazon(QWidget* parent = nullptr, std::unique_ptr<HttpTransport> transport = nullptr);
  ~TfAmazon() override;

  // Asks for the name and the region of the new bucket (at first the region of the bucket the
  // page listed last), checks the name against the service's rule and creates the bucket there.
  void AddContainer() override;

  // The one message for a name the bucket-name rule refuses.
  static constexpr const char* kBucketNameText =
      "Il nome del bucket deve avere da 3 a 63 caratteri e può contenere solo lettere minuscole, numeri e "
      "trattini; deve iniziare e finire con una lettera o un numero e non può iniziare con \"xn--\", "
      "\"sthree-\" o \"amzn-s3-demo-\" né finire con \"-s3alias\", \"--ol-s3\", \"--x-s3\" o \"--table-s3\".";

 protected:
  const char* LogClass() const override { return "TfAmazon"; }
  QString RootCaption() const override { return QStringLiteral("Amazon S3"); }
  const char* ClientName() const override { return "Amazon"; }
  const char* ListContainersCall() const override { return "ListBuckets"; }
  const char* ProbeCall() const override { return "AcquireBucket"; }
  ContainerTexts Containers() const override;
};

}  // namespace vandrel
