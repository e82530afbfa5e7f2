document.addEventListener("DOMContentLoaded", () => { document.getElementById("status").textContent = "loaded"; window.testPageLoaded = true; });
