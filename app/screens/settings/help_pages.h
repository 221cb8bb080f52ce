#pragma once

#include "screens/settings/settings_pieces.h"
#include "service/app_content.h"

#include <QWidget>

namespace kvio {

class CatalogRepository;
class LineSession;
class ServiceSession;

// The pages the help hub, the FAQ and About lead to, each built by one
// function so that their openers do not depend on how each page is made.
QWidget* buildConnectionCheckPage(ServiceSession* session, LineSession* line, CatalogRepository* catalog);
QWidget* buildReportFormPage(ServiceSession* session, CatalogRepository* catalog);
QWidget* buildContactListPage(const AppContent& content);
QWidget* buildLegalListPage(const AppContent& content);

} // namespace kvio
