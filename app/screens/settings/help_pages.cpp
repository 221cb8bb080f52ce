/*
 * Each builder wraps its arguments in one newly allocated page and returns it as a plain QWidget
 * without naming a parent, so the caller has to place it; the help hub hands what it gets straight
 * to pushSettingsPage().
 */
#include "screens/settings/help_pages.h"

#include "screens/settings/connection_check_screen.h"
#include "screens/settings/legal_pages.h"
#include "screens/settings/report_form_screen.h"

namespace kvio {

QWidget* buildConnectionCheckPage(ServiceSession* session, LineSession* line, CatalogRepository* catalog) {
    return new ConnectionCheckScreen({.session = session, .lineSession = line, .catalog = catalog});
}

QWidget* buildReportFormPage(ServiceSession* session, CatalogRepository* catalog) {
    return new ReportFormScreen({.session = session, .catalog = catalog});
}

QWidget* buildContactListPage(const AppContent& content) {
    return new ContactList(content);
}

QWidget* buildLegalListPage(const AppContent& content) {
    return new LegalList(content);
}

} // namespace kvio
