#pragma once

#include <string>

namespace Calverin {

// The property-tree XML reader takes any closing tag for the element it closes, so a file
// with </loggingconfig> closing <loggingconfiguration> would be read as if it were sound.
// This checks the file with a reader that keeps to XML's rules first: a file that is not
// well-formed throws boost::property_tree::xml_parser::xml_parser_error naming the file, the line and
// what was expected there. A file that cannot be opened is left to the reader to report.
void CheckWellFormedXML(const std::string& path);

}  // namespace Calverin
