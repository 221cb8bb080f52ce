#pragma once

#include <QString>

namespace kvio {

class CatalogRepository;

// What a refresh that failed tells the user: the provider did not answer, or
// a list it sent was more than the program can hold.
QString refreshFailedText(const CatalogRepository* repository);

} // namespace kvio
