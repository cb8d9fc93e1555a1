import { useState } from "react";
import { Sidebar, type PageId } from "./components/Sidebar";

// The frame: the sidebar beside the main area. The pages mount into the main area as they are built.
export function App() {
  const [activePage, setActivePage] = useState<PageId>("library");

  return (
    <div className="flex h-full w-full flex-col">
      <div className="flex min-h-0 flex-1">
        <Sidebar activePage={activePage} onNavigate={setActivePage} />
        <main className="min-w-0 flex-1 overflow-y-auto px-8 py-6" data-page={activePage} />
      </div>
    </div>
  );
}
