# cmake -DPAGE=<folder> -DDRIVER=<driver.js> -P add_driver.cmake
# Puts the test driver beside the built page and loads it from the page's index document, so
# that every window of the test build can be steered through its own page.
file(COPY ${DRIVER} DESTINATION ${PAGE})
get_filename_component(name ${DRIVER} NAME)
file(READ ${PAGE}/index.html index)
string(FIND "${index}" "</head>" at)
if(at EQUAL -1)
  message(FATAL_ERROR "The built index document has no </head>.")
endif()
string(REPLACE "</head>" "  <script src=\"/${name}\" defer></script>\n  </head>" index "${index}")
file(WRITE ${PAGE}/index.html "${index}")
