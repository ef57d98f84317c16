/*
 * Reads the XML answers of S3 with pugixml into plain structs and writes the body of
 * CompleteMultipartUpload. Each reader except the error one checks the root element through Root
 * and raises the unexpected-message error on any mismatch; inside a good root, missing elements
 * give empty text, -1 sizes and epoch times instead of errors.
 */
#include "storage/s3/S3Xml.h"

#include <pugixml.hpp>

#include <charconv>

#include "store/TextUtil.h"

namespace vandrel::S3Xml {
namespace {

[[noreturn]] void Unexpected(const std::string& detail) {
  throw EElAWSS3Error(WithDetail(AWSS3Messages::UnexpectedMessage, detail), AWSS3ErrorCodes::UnexpectedMessage);
}

// Parses `xml` and returns its root element, which must be named `rootName`.
pugi::xml_node Root(pugi::xml_document& doc, std::string_view xml, const char* rootName) {
  // On a parse failure the detail carries pugixml's description and offset; on a wrong root, the
  // name found, which is empty when the text held no element.
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  pugi::xml_node root = doc.document_element();
  if (!parsed || std::string_view(root.name()) != rootName)
    Unexpected(UnreadableAnswerDetail(xml.size(), rootName, parsed ? nullptr : parsed.description(), parsed.offset,
                                      root.name()));
  return root;
}

// A missing child, or a missing `node`, gives an empty string.
std::string Text(pugi::xml_node node, const char* child) { return node.child(child).text().get(); }

std::int64_t ParseSize(const std::string& text) {
  const std::string_view trimmed = TrimWhitespace(text);
  std::int64_t value = -1;
  const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // Surrounding whitespace is allowed, anything else is not: " 42 " gives 42, while "42kB", "" and
  // values beyond int64 give -1.
  if (ec != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty()) return -1;
  return value;
}

// An unreadable or missing time becomes the epoch.
TimePoint ParseTime(const std::string& text) { return ParseIso8601(TrimWhitespace(text)).value_or(TimePoint{}); }

// Only &, < and > need escaping in element text, so quotes pass unchanged.
std::string EscapeXml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

S3ListPage ParseListBucketResult(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_node root = Root(doc, xml, "ListBucketResult");
  S3ListPage page;
  for (pugi::xml_node item : root.children("Contents")) {
    S3ListedObject object;
    object.key = Text(item, "Key");
    object.lastModified = ParseTime(Text(item, "LastModified"));
    object.etag = Text(item, "ETag");
    object.size = ParseSize(Text(item, "Size"));
    object.storageClass = Text(item, "StorageClass");
    // Without an Owner element both owner fields are empty.
    object.ownerID = Text(item.child("Owner"), "ID");
    object.ownerDisplayName = Text(item.child("Owner"), "DisplayName");
    page.objects.push_back(std::move(object));
  }
  for (pugi::xml_node item : root.children("CommonPrefixes")) {
    std::string prefix = Text(item, "Prefix");
    if (!prefix.empty()) page.prefixes.push_back(std::move(prefix));
  }
  // Only the exact text "true" after trimming marks a truncated page; "True" or "1" do not.
  page.isTruncated = TrimWhitespace(Text(root, "IsTruncated")) == "true";
  page.nextMarker = Text(root, "NextMarker");
  return page;
}

S3BucketListing ParseListAllMyBucketsResult(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_node root = Root(doc, xml, "ListAllMyBucketsResult");
  S3BucketListing listing;
  listing.ownerID = Text(root.child("Owner"), "ID");
  listing.ownerDisplayName = Text(root.child("Owner"), "DisplayName");
  for (pugi::xml_node bucket : root.child("Buckets").children("Bucket"))
    listing.buckets.push_back({Text(bucket, "Name"), ParseTime(Text(bucket, "CreationDate"))});
  return listing;
}

std::string ParseInitiateMultipartUploadResult(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_node root = Root(doc, xml, "InitiateMultipartUploadResult");
  // Trimmed first, so an UploadId of only whitespace counts as missing.
  std::string id(TrimWhitespace(Text(root, "UploadId")));
  if (id.empty()) Unexpected("the answer names no UploadId");
  return id;
}

S3ServiceError ParseErrorDocument(std::string_view xml) {
  S3ServiceError error;
  error.body = std::string(xml);
  pugi::xml_document doc;
  // An empty or unparsable answer returns with only body set; a root named other than Error leaves
  // every field empty too.
  if (xml.empty() || !doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
    return error;
  const pugi::xml_node root = doc.child("Error");
  error.code = Text(root, "Code");
  error.message = Text(root, "Message");
  // Region and Endpoint are trimmed; Code and Message are not.
  error.region = TrimWhitespace(Text(root, "Region"));
  error.endpoint = TrimWhitespace(Text(root, "Endpoint"));
  return error;
}

std::string CompleteMultipartUploadBody(const std::vector<std::string>& etags) {
  std::string body = "<CompleteMultipartUpload>";
  // Part numbers come from the position in `etags`, so the vector must list parts in upload order:
  // {a, b} becomes parts 1 and 2.
  for (size_t i = 0; i < etags.size(); ++i)
    body += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + EscapeXml(etags[i]) +
            "</ETag></Part>";
  body += "</CompleteMultipartUpload>";
  return body;
}

}  // namespace vandrel::S3Xml
