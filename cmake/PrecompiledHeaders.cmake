# Parsing the Qt and GoogleTest headers is most of every compile. Each kind
# of target precompiles the headers its sources use most, once, in the first
# target of that kind (the lowest library); the others reuse it, which
# needs their compile flags and definitions to be the same as that one's:
#   logic    Qt Core and Network: logic libraries, tools, fuzz targets
#   windows  those and Qt Widgets: window libraries and programs
#   tests    those and GoogleTest: test programs, which compile at -O0
# Only headers from outside the project go in, so that changing one of the
# project's headers rebuilds only what includes it. A logic library never
# takes the windows kind (cmake/LayerCheck.cmake checks).
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them, which shows a
# source that forgot one of these includes.

set(ZEK1_PCH_logic
  <algorithm> <array> <functional> <memory>
  <QByteArray> <QByteArrayList> <QCoreApplication> <QDateTime> <QDir> <QFile>
  <QHash> <QList> <QMap> <QObject> <QPointer> <QSet> <QString> <QStringList>
  <QTimer> <QHostAddress> <QTcpServer> <QTcpSocket>)
set(ZEK1_PCH_windows ${ZEK1_PCH_logic}
  <QApplication> <QCheckBox> <QCloseEvent> <QDialog> <QHBoxLayout>
  <QHeaderView> <QLabel> <QLineEdit> <QPushButton> <QTableWidget>
  <QVBoxLayout> <QWidget>)
set(ZEK1_PCH_tests ${ZEK1_PCH_windows}
  <QProcess> <QTemporaryDir> <gtest/gtest.h>)

function(zek1_precompiled target kind)
  if(NOT DEFINED ZEK1_PCH_${kind})
    message(FATAL_ERROR "zek1_precompiled: no kind ${kind}")
  endif()
  get_property(first GLOBAL PROPERTY ZEK1_PCH_FIRST_${kind})
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    target_precompile_headers(${target} PRIVATE ${ZEK1_PCH_${kind}})
    set_property(GLOBAL PROPERTY ZEK1_PCH_FIRST_${kind} ${target})
  endif()
endfunction()

# ccache caches a compile that uses a precompiled header only when told not
# to look for the macros it cannot see through it, and, with clang, when the
# header carries no time stamp.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache$")
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()
