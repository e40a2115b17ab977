# The sources of the converter's library, borvelin_index_parts: listed once,
# for this folder's CMakeLists.txt and the fuzz build (tests/fuzz).
set(borvelin_index_sources binary_output.cc convert.cc first_line.cc indexed_parser.cc input_progress.cc
  label_table.cc line_reader.cc label_text.cc matrix_market_parser.cc output_file.cc relabel.cc text_parser.cc)
