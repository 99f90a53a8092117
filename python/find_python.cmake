# SPDX-License-Identifier: MIT
# Finds what the Python module builds with: Python 3's interpreter and development
# files with NumPy's, then pybind11 (after Python, so that pybind11 takes this Python
# rather than looking for one of its own). Sets SCANFX_PYTHON_FOUND.
#
# Debian's packages of NumPy, pybind11 and Dask serve the system interpreter; a
# python3 that comes first on PATH (pyenv's, a virtual environment's) has none of
# them, so /usr/bin/python3 is taken unless -DPython3_EXECUTABLE says otherwise.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 COMPONENTS Interpreter Development NumPy QUIET)
set(SCANFX_PYTHON_FOUND OFF)
if(Python3_FOUND)
  find_package(pybind11 CONFIG QUIET)
  if(pybind11_FOUND)
    set(SCANFX_PYTHON_FOUND ON)
  endif()
endif()
