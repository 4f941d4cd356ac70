#include <Calverin/WellFormedXML.h>

#include <boost/property_tree/detail/xml_parser_error.hpp>

#include <expat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Calverin {
namespace {

struct OpenElement {
  std::string name;
  unsigned long line;
};

struct Document {
  XML_Parser parser;
  std::vector<OpenElement> open;
  bool anyElement = false;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto& document = *static_cast<Document*>(data);
  document.open.push_back({name, XML_GetCurrentLineNumber(document.parser)});
  document.anyElement = true;
}

void XMLCALL on_end(void* data, const XML_Char*) { static_cast<Document*>(data)->open.pop_back(); }

std::string Closing(const OpenElement& element) {
  return "</" + element.name + "> to close <" + element.name + "> of line " + std::to_string(element.line);
}

// The closing tag around offset (which expat leaves at the tag or its name), as the file
// spells it.
std::string ClosingTagAt(const std::string& text, long offset) {
  if (offset < 0 || static_cast<std::size_t>(offset) >= text.size()) return std::string();
  const auto begin = text.rfind("</", static_cast<std::size_t>(offset));
  if (begin == std::string::npos) return std::string();
  const auto end = text.find('>', begin);
  return text.substr(begin, end == std::string::npos ? end : end - begin + 1);
}

std::string Explain(const Document& document, XML_Error error, const std::string& text) {
  const std::string reason = XML_ErrorString(error);
  switch (error) {
    case XML_ERROR_TAG_MISMATCH:
      if (document.open.empty()) break;
      return reason + ": expected " + Closing(document.open.back()) + ", found " +
             ClosingTagAt(text, XML_GetCurrentByteIndex(document.parser));
    case XML_ERROR_NO_ELEMENTS:
      if (document.open.empty()) break;
      return "the file ends where " + Closing(document.open.back()) + " was expected";
    default:
      break;
  }
  return reason + " (column " + std::to_string(XML_GetCurrentColumnNumber(document.parser) + 1) + ")";
}

}  // namespace

void CheckWellFormedXML(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the structure is checked: every byte is taken as a Latin-1 character, as the
  // property-tree reader takes the bytes as they come whatever encoding the file declares.
  std::unique_ptr<std::remove_pointer<XML_Parser>::type, void (*)(XML_Parser)> parser(XML_ParserCreate("ISO-8859-1"),
                                                                                     XML_ParserFree);
  if (!parser) return;
  Document document{parser.get(), {}, false};
  XML_SetUserData(parser.get(), &document);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK) return;
  const XML_Error error = XML_GetErrorCode(parser.get());
  // A file without any element (blanks, a comment): the readers decide what an absent root means.
  if (error == XML_ERROR_NO_ELEMENTS && !document.anyElement) return;
  throw boost::property_tree::xml_parser::xml_parser_error(Explain(document, error, text), path,
                                                            XML_GetCurrentLineNumber(parser.get()));
}

}  // namespace Calverin
