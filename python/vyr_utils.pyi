"""Fast Python AST analyzer for static analysis and test generation"""

from typing import Any, TypedDict, type_check_only

__version__: str
__author__: str

@type_check_only
class MachineInfo(TypedDict):
    machine_name: str
    machine_os: str
    machine_os_version: str
    machine_os_arch: str
    machine_ip: str
    machine_mac: str
    cpu_count: int
    cpu_brand: str
    total_memory: int
    machine_fingerprint: int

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
def get_machine_info() -> MachineInfo:
    """Get comprehensive machine information"""
def analyze_python_file(file_path: str) -> dict[str, Any]:
    """Analyze a Python file and return comprehensive analysis"""
def analyze_python_code(code: str, file_path: str | None) -> dict[str, Any]:
    """Analyze Python code from string"""
def analyze_specific_method(file_path: str, method_name: str) -> dict[str, Any]:
    """Analyze a specific method in a file"""
def count_test_methods(file_path: str) -> int:
    """Count test methods in a file"""
