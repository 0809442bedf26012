"""Fast Python AST analyzer for static analysis and test generation"""

from typing import Any, Literal, NotRequired, TypedDict

__version__: str
__author__: str

# The documents' top-level shapes. Their records (classes, functions, imports, constants) are
# plain dictionaries with many keys each, typed here as dict[str, Any]. A document reports
# failure with "success" False, so `doc["success"] is True` (or `is False`, or `== True`) narrows
# a result to its shape in every checker; mypy narrows on `if doc["success"]:` too, pyright not.

class Metadata(TypedDict):
    file_path: str
    code_length: int
    line_count: int
    original_code: str

class ModuleDocument(TypedDict):
    metadata: Metadata
    classes: dict[str, dict[str, Any]]
    functions: dict[str, dict[str, Any]]
    imports: dict[str, dict[str, Any]]
    constants: dict[str, dict[str, Any]]
    module_summary: dict[str, Any]
    success: Literal[True]

class ParseFailure(TypedDict):
    """A source that does not parse: "error" starts with "Parse error: "."""

    metadata: Metadata
    error: str
    success: Literal[False]

class ReadFailure(TypedDict):
    """A file that cannot be read: "error" starts with "Failed to read file: "."""

    error: str
    success: Literal[False]

class MethodMetadata(TypedDict):
    type: Literal["function", "method"]
    class_name: NotRequired[str]
    data: dict[str, Any]

class MethodRecord(TypedDict):
    metadata: Metadata
    method_metadata: MethodMetadata
    success: Literal[True]

class MethodNotFound(TypedDict):
    """No function or method of that name: "error" is "Method 'NAME' not found in file"."""

    error: str
    success: Literal[False]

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

class JobAccepted(TypedDict):
    success: Literal[True]
    job_id: str

class JobFailed(TypedDict):
    """The job was not accepted: "error" says why (e.g. "Request failed: ...", "HTTP error: ...")."""

    success: Literal[False]
    error: str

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
) -> JobAccepted | JobFailed: ...
def get_method_names(file_path: str) -> list[str]:
    """Get method names from a Python file"""
def get_machine_info() -> MachineInfo:
    """Get comprehensive machine information"""
def analyze_python_file(file_path: str) -> ModuleDocument | ParseFailure | ReadFailure:
    """Analyze a Python file and return comprehensive analysis"""
def analyze_python_code(code: str, file_path: str | None) -> ModuleDocument | ParseFailure:
    """Analyze Python code from string"""
def analyze_specific_method(file_path: str, method_name: str) -> MethodRecord | MethodNotFound:
    """Analyze a specific method in a file"""
def count_test_methods(file_path: str) -> int:
    """Count test methods in a file"""
