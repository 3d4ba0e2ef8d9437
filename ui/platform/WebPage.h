#pragma once

#include <string>

// The product web page: the "Web Page" value of the "Settings" section,
// created with a default under a reserved documentation domain.
std::string WebPageAddress();

// Opens the product web page with the desktop's browser.  Only http and
// https addresses are opened; whether a browser could open it is not
// examined.
void OpenWebPage();
