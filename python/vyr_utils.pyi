"""Fast Python AST analyzer for static analysis and test generation"""

from typing import Any

__version__: str
__author__: str

# Every function takes its parameters positionally or by keyword, all of them required.

def send_async_job_request(
    submit_url: str,
    _status_url_template: str,
    headers: dict[str, str] | None,
    file_path: str,
    method: str,
    user_config: Any,
    dependency_content: str | None,
    dependency_filename: str | None,
    _progress_callback: Any,
) -> dict[str, Any]: ...
def get_method_names(file_path: str) -> list[str]:
    """Get method names from a Python file"""
def get_machine_info() -> dict[str, Any]:
    """Get comprehensive machine information"""
def analyze_python_file(file_path: str) -> dict[str, Any]:
    """Analyze a Python file and return comprehensive analysis"""
def analyze_python_code(code: str, file_path: str | None) -> dict[str, Any]:
    """Analyze Python code from string"""
def analyze_specific_method(file_path: str, method_name: str) -> dict[str, Any]:
    """Analyze a specific method in a file"""
def count_test_methods(file_path: str) -> int:
    """Count test methods in a file"""
