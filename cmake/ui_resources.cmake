# Writes the resource list of the built front end (every file under DIR) for
# glib-compile-resources, each file compressed.
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/org/quillmere/app/ui\">\n")
foreach(f IN LISTS files)
  string(APPEND xml "    <file compressed=\"true\">${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUT} "${xml}")
