# Writes the text of IN as the C++ string kMeasureScript into OUT.
file(READ "${IN}" text)
file(WRITE "${OUT}" "extern const char kMeasureScript[];\nconst char kMeasureScript[] = R\"JS(${text})JS\";\n")
