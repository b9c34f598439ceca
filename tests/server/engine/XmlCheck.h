#pragma once
// Whether a reply document is well-formed XML, by libxml2 where the build has it.

#include <string>

#ifdef KVT_HAVE_LIBXML2
#include <libxml/parser.h>
#endif

inline bool IsWellFormedXml(const std::string& document)
{
#ifdef KVT_HAVE_LIBXML2
    xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "reply.xml",
                                  nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return false;
    xmlFreeDoc(doc);
    return true;
#else
    (void)document;
    return true;
#endif
}
