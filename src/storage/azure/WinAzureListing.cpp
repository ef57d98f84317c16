/*
 * Turns the XML bodies of List Blobs and List Containers into records, using pugixml. Both readers
 * go through Root, which refuses any body that is not an EnumerationResults document, then walk
 * the entries on the page, counting them, and return NextMarker for the caller to ask for the next
 * page. Blob sizes come from the client's length metadata when a blob has it, so listed sizes
 * leave out the page padding.
 */
#include "storage/azure/WinAzureListing.h"

#include <charconv>

#include <pugixml.hpp>

#include "storage/PercentEncoding.h"
#include "storage/HeaderLines.h"
#include "storage/azure/WinAzureDataStorageError.h"
#include "storage/azure/WinAzureNames.h"
#include "storage/azure/WinAzurePadding.h"

namespace vandrel {
namespace {

// The parser's description appears in the error detail only when parsing failed; for a readable
// document with the wrong root, the detail names that root instead.
pugi::xml_node Root(pugi::xml_document& doc, std::string_view xml) {
  const auto result = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  const pugi::xml_node root = doc.document_element();
  if (!result || std::string_view(root.name()) != "EnumerationResults")
    throw EElWinAzureDataStorageError(
        WithDetail(WinAzureMessages::UnexpectedMessage,
                   UnreadableAnswerDetail(xml.size(), "EnumerationResults", result ? nullptr : result.description(),
                                          result.offset, root.name())),
        WinAzureErrorCodes::UnexpectedMessage);
  // The node points into `doc`, so the caller's document must outlive every node taken from it.
  return root;
}

// The whole text must be a decimal number: "512" gives 512, while "", " 512", "512a" or a value
// too large for int64 give `fallback`.
std::int64_t Number(std::string_view text, std::int64_t fallback) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : fallback;
}

// A missing element (a null node) gives `fallback` without parsing.
std::int64_t Number(const pugi::xml_node& node, std::int64_t fallback) {
  return node ? Number(node.child_value(), fallback) : fallback;
}

// A missing or unreadable date leaves the epoch, the same value as an unknown LastModified.
TimePoint Date(const pugi::xml_node& node) {
  const auto parsed = ParseHttpDate(node.child_value());
  return parsed ? *parsed : TimePoint{};
}

// A name the service could not put in XML as it is comes percent-encoded, marked Encoded="true".
std::string Name(const pugi::xml_node& parent) {
  const pugi::xml_node name = parent.child("Name");
  // A missing Encoded attribute reads as false, so the name is taken as written.
  if (name.attribute("Encoded").as_bool()) return PercentDecode(name.child_value());
  return name.child_value();
}

}  // namespace

WinAzureListingPage ProcessBlobList(std::string_view xml, TElCustomDataStorage* owner, const std::string& container,
                                    TElDataStorageObjectList& target, std::vector<std::string>* prefixes,
                                    const std::string& lengthMetadataId, bool includePartialUploads) {
  pugi::xml_document doc;
  const pugi::xml_node root = Root(doc, xml);
  WinAzureListingPage page;
  // children() also yields text and comment nodes, hence the element check below.
  for (const pugi::xml_node entry : root.child("Blobs").children()) {
    if (entry.type() != pugi::node_element) continue;
    // Counted before partial uploads are dropped, so `count` is the number of entries the service
    // sent: a page of three blobs, one of them a partial upload, gives count 3 and adds two
    // records.
    ++page.count;
    const std::string_view kind = entry.name();
    if (kind == "Blob") {
      std::string name = Name(entry);
      if (!includePartialUploads && IsWinAzurePartialUploadName(name)) continue;
      auto blob = std::make_unique<TElWinAzureDataStorageObject>(owner, container);
      blob->ObjectID = std::move(name);
      const pugi::xml_node p = entry.child("Properties");
      blob->LastModified = Date(p.child("Last-Modified"));
      blob->ETag = p.child_value("Etag");
      blob->Size = Number(p.child("Content-Length"), -1);
      // BlobSize keeps the listed physical length (0 when absent), while Size may be replaced
      // below by the stored length.
      blob->BlobSize = blob->Size < 0 ? 0 : blob->Size;
      blob->ContentType = p.child_value("Content-Type");
      blob->ContentEncoding = p.child_value("Content-Encoding");
      blob->ContentLanguage = p.child_value("Content-Language");
      blob->ContentMD5 = p.child_value("Content-MD5");
      // An absent sequence number becomes -1 here, not the record's default of 0.
      blob->SequenceNumber = Number(p.child("x-ms-blob-sequence-number"), -1);
      blob->LeaseStatus = p.child_value("LeaseStatus");
      // Compared exactly; any other status or spelling leaves the blob unlocked.
      blob->Locked = blob->LeaseStatus == "locked";
      // Each metadata element becomes "name=value", e.g.
      // <kormocontentlength>1000</kormocontentlength> becomes "kormocontentlength=1000", which
      // WinAzureStoredLength then reads.
      for (const pugi::xml_node m : entry.child("Metadata").children()) {
        if (m.type() != pugi::node_element) continue;
        blob->Metadata.push_back(std::string(m.name()) + "=" + m.child_value());
      }
      // The content this client stored, without its page padding.
      if (const std::int64_t stored = WinAzureStoredLength(blob->Metadata, lengthMetadataId); stored >= 0)
        blob->Size = stored;
      // With Content-Length 1024 and stored length 1000, the record added here has BlobSize 1024
      // and Size 1000; ownership passes to `target`.
      target.Add(std::move(blob));
    } else if (kind == "BlobPrefix") {
      std::string name = Name(entry);
      if (!includePartialUploads && IsWinAzurePartialUploadName(name)) continue;
      // A prefix with an empty name is dropped; without `prefixes`, prefixes are still counted but
      // not kept.
      if (prefixes && !name.empty()) prefixes->push_back(std::move(name));
    }
  }
  // A missing NextMarker reads as empty, which marks the last page.
  page.nextMarker = root.child_value("NextMarker");
  return page;
}

WinAzureListingPage ProcessContainerList(std::string_view xml, TElWinAzureDataStorage* owner,
                                         TElWinAzureDataStorageContainerList& target) {
  pugi::xml_document doc;
  const pugi::xml_node root = Root(doc, xml);
  WinAzureListingPage page;
  // children("Container") yields only elements of that name, so no type check is needed; container
  // metadata is not read here.
  for (const pugi::xml_node entry : root.child("Containers").children("Container")) {
    ++page.count;
    auto container = std::make_unique<TElWinAzureDataStorageContainer>(owner);
    container->Name = Name(entry);
    container->URL = entry.child_value("Url");
    const pugi::xml_node p = entry.child("Properties");
    container->LastModified = Date(p.child("Last-Modified"));
    container->ETag = p.child_value("Etag");
    target.Add(std::move(container));
  }
  page.nextMarker = root.child_value("NextMarker");
  return page;
}

}  // namespace vandrel
